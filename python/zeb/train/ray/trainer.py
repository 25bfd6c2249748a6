"""Self-play training of both sides with RLlib's PPO, on one machine or a Ray cluster.

``zeb train --backend ray`` lands here, and writes the run folder of :mod:`zeb.train.runs`.
The pursuer ``red_sat`` and the evader ``blue_sat`` are two RLlib modules, ``"pursuer"`` and
``"evader"``, trained at the same time on the games of :mod:`zeb.train.ray.env`, each
environment runner (:class:`zeb.train.ray.bulk_runner.BulkEnvRunner`) stepping its games in one
:class:`zeb.BatchEnv` and sampling them in bulk. The run's options are written to
``OUT/config.json`` first. Every iteration appends a line to ``OUT/progress.jsonl`` (and prints
it): the environment steps so far, the capture rate, each side's mean return and fuel left, over
the last 100 episodes (in a league, the last 100 self-play episodes). The learners train on the
rewards times :data:`zeb.train.defaults.RAY_REWARD_SCALE`, which RLlib's clipped value loss
needs; every figure the run reports is in the game's units.

Self-play alone does not show whether either side improves, so at the start, at every checkpoint
(every 5 iterations) and at the end each side's policy is exported to
``OUT/policies/pursuer.npz`` and ``OUT/policies/evader.npz`` (see :mod:`zeb.policies.npz_file`;
``zeb run --pursuer OUT/policies/pursuer.npz --evader OUT/policies/evader.npz`` plays them) and
evaluated against fixed baselines on held-out games (:mod:`zeb.evaluation.baselines`), and both
are rated against the scripted ladders (:mod:`zeb.evaluation.ladder`); each evaluation is a line
of ``OUT/evaluation.jsonl``. Each checkpoint is an RLlib checkpoint, written whole, in
``OUT/checkpoints/step_N`` (N the environment steps sampled); the run ends with both sides'
learning curves in ``OUT/learning_curve.png`` and their ratings in ``OUT/ratings.png``
(:func:`zeb.train.selfplay.curves.save_selfplay_curve`).

With a league (:mod:`zeb.train.selfplay.league`) every evaluation also takes a snapshot of each
side's policy, which the runners' games then draw as frozen opponents.

The records, the league, the snapshots and the sampling of the games are
:mod:`zeb.train.selfplay`'s, which needs no Ray; this module and the runners adapt them to
RLlib.

Requires the ``ray`` extra.
"""

from __future__ import annotations

import os
import time
from collections.abc import Mapping
from dataclasses import asdict
from pathlib import Path
from typing import Any, Callable

import numpy as np
import ray
import torch
from ray.rllib.algorithms.algorithm import Algorithm
from ray.rllib.algorithms.ppo import PPOConfig
from ray.rllib.algorithms.ppo.torch.default_ppo_torch_rl_module import DefaultPPOTorchRLModule
from ray.rllib.core.rl_module.multi_rl_module import MultiRLModuleSpec
from ray.rllib.core.rl_module.rl_module import RLModuleSpec

from zeb.core.files import atomic_folder, write_json
from zeb.core.game_spec import GameSpec
from zeb.core.observations import GAME_OBSERVATION
from zeb.core.scales import observation_scale
from zeb.core.settings import SettingValue, make_settings
from zeb.envs.agent_view import AgentView
from zeb.evaluation.baselines import evaluate_against_baselines
from zeb.evaluation.ladder import play_ladder, rate_against_ladder
from zeb.policies.npz_file import MLPPolicy, save_policy
from zeb.train.defaults import (
    BATCH_SIZE,
    ENV_RUNNERS,
    ENVS_PER_RUNNER,
    EVAL_EPISODES,
    RAY_REWARD_SCALE,
)
from zeb.train.defaults import RAY_INITIAL_LOG_STD as INITIAL_LOG_STD  # see FreeLogStdPPOModule
from zeb.train.ray.ahead_runner import SampleAheadEnvRunner
from zeb.train.ray.bulk_runner import BulkEnvRunner
from zeb.train.ray.env import LEAGUE, MODULES, REWARD_SCALE, SelfPlayVectorEnv, policy_for_agent
from zeb.train.runs import CHECKPOINTS, CONFIG, POLICIES, RAY_RUNNERS, policy_file
from zeb.train.selfplay.curves import CURVE_PNG, RATINGS_PNG, save_selfplay_curve
from zeb.train.selfplay.league import League
from zeb.train.selfplay.progress import (
    EVALUATION,
    PROGRESS,
    Progress,
    Record,
    append_evaluation,
    append_progress,
)
from zeb.train.selfplay.snapshots import SnapshotStore

__all__ = [
    "CURVE_PNG",
    "EVALUATION",
    "BATCH_SIZE",
    "INITIAL_LOG_STD",
    "PROGRESS",
    "RATINGS_PNG",
    "RUNNERS",
    "Snapshots",
    "FreeLogStdPPOModule",
    "League",
    "Progress",
    "build_config",
    "export_policies",
    "minibatch_size",
    "policies_of",
    "progress_of",
    "runner_nodes",
    "save_selfplay_curve",
    "train",
]

_EPISODES_FOR_MEANS = 100
_CHECKPOINT_EVERY = 5  # iterations
RUNNERS = RAY_RUNNERS
LEARNER_THREADS = 1  # PyTorch's threads in the driver while it trains


def progress_of(
    result: Mapping[str, Any], seconds: float, last: Progress | None = None
) -> Progress:
    """The :class:`zeb.train.selfplay.progress.Progress` of one ``algo.train()`` result,
    ``seconds`` after training started.

    An iteration whose runners returned no samples (RLlib then reports no runner metrics, as
    under heavy load) keeps the ``last`` iteration's step and episode counts, with no means.
    """
    runners = result.get("env_runners", {})
    returns = runners.get("agent_episode_returns_mean", {})
    return Progress(
        iteration=int(result["training_iteration"]),
        env_steps=int(runners.get("num_env_steps_sampled_lifetime", last.env_steps if last else 0)),
        episodes=int(runners.get("num_episodes_lifetime", last.episodes if last else 0)),
        capture_rate=float(runners.get("capture_rate", np.nan)),
        return_pursuer=float(returns.get("red_sat", np.nan)),
        return_evader=float(returns.get("blue_sat", np.nan)),
        fuel_left_pursuer=float(runners.get("fuel_left_red_sat", np.nan)),
        fuel_left_evader=float(runners.get("fuel_left_blue_sat", np.nan)),
        seconds=seconds,
    )


class FreeLogStdPPOModule(DefaultPPOTorchRLModule):
    """RLlib's PPO module with a state-independent log-std that starts at ``initial_log_std``.

    ``model_config["initial_log_std"]`` is the log of the standard deviation of the normalised
    action at the start (RLlib's own start is 0). A smaller start wastes less fuel on
    exploration but moves the mean action more slowly: PPO's clipped ratio limits each update
    to a fraction of the standard deviation.
    """

    def setup(self) -> None:
        super().setup()
        with torch.no_grad():
            self.pi.log_std.fill_(self.model_config["initial_log_std"])


def minibatch_size(batch_size: int) -> int:
    """Eight minibatches per epoch, of at least 512 steps (the whole batch if smaller)."""
    return min(batch_size, max(512, batch_size // 8))


def build_config(
    game: GameSpec | Mapping[str, SettingValue] | None = None,
    *,
    num_env_runners: int = ENV_RUNNERS,
    num_envs_per_env_runner: int = ENVS_PER_RUNNER,
    batch_size: int = BATCH_SIZE,
    seed: int = 0,
    initial_log_std: float = INITIAL_LOG_STD,
    league: League | None = None,
    sample_ahead: bool = False,
    reward_scale: float = RAY_REWARD_SCALE,
) -> PPOConfig:
    """PPO for both sides on the games of ``game`` (a :class:`~zeb.core.game_spec.GameSpec`,
    whose observation both sides see, or plain settings under the training rules), each runner
    stepping its own batch.

    The learners train on the game's rewards times ``reward_scale``, so that the value
    function's targets are of order 1 (:data:`zeb.train.defaults.RAY_REWARD_SCALE`); the
    runners report the game's returns. With a ``league`` each game draws its players as
    :class:`League` says; without, every game is self-play.

    ``batch_size`` environment steps (of each side) make one iteration's training batch. A
    runner that dies is replaced (RLlib's fault tolerance) and training goes on. Both modules
    are :class:`FreeLogStdPPOModule` starting at ``initial_log_std``. The remote runners
    sample when asked (:class:`zeb.train.ray.bulk_runner.BulkEnvRunner`), or with
    ``sample_ahead`` sample the next batch while the learner trains on the last
    (:class:`zeb.train.ray.ahead_runner.SampleAheadEnvRunner`): faster, but each batch was
    played by the weights of one update before, and both sides learn less per step.
    """
    modules = {
        module: RLModuleSpec(module_class=FreeLogStdPPOModule) for module in MODULES.values()
    }
    game = GameSpec.from_settings(game)
    # RLlib hands its runners plain data: the record's fields.
    games: dict[str, Any] = {
        **game.options(),
        "settings": dict(game.settings),
        REWARD_SCALE: reward_scale,
    }
    if league is not None:
        games[LEAGUE] = asdict(league)
    return (
        PPOConfig()
        .environment(
            env=SelfPlayVectorEnv,
            env_config=games,
            disable_env_checking=True,
        )
        .multi_agent(policies=set(modules), policy_mapping_fn=policy_for_agent)
        .rl_module(
            rl_module_spec=MultiRLModuleSpec(rl_module_specs=modules),
            model_config={
                "fcnet_hiddens": [64, 64],
                "fcnet_activation": "tanh",
                "free_log_std": True,
                "initial_log_std": initial_log_std,
            },
        )
        .env_runners(
            env_runner_cls=SampleAheadEnvRunner if sample_ahead else BulkEnvRunner,
            num_env_runners=num_env_runners,
            num_envs_per_env_runner=num_envs_per_env_runner,
            rollout_fragment_length="auto",
        )
        .training(
            train_batch_size_per_learner=batch_size,
            minibatch_size=minibatch_size(batch_size),
            num_epochs=4,
            lr=3e-4,
            gamma=0.995,
        )
        .reporting(metrics_num_episodes_for_smoothing=_EPISODES_FOR_MEANS)
        .fault_tolerance(restart_failed_env_runners=True)
        .debugging(seed=seed)
    )


def policies_of(
    algo: Algorithm,
    settings: Mapping[str, SettingValue] | None,
    observation: str = GAME_OBSERVATION,
) -> dict[str, MLPPolicy]:
    """Each side's policy, the mean action of its module, by module name.

    The policies read raw observations of the kind ``observation`` they were trained on, in
    games with ``settings``.
    """
    store = make_settings(settings)
    policies = {}
    for agent, module_id in MODULES.items():
        layers, activation = _actor_layers(algo.get_module(module_id))
        policies[module_id] = MLPPolicy(
            layers,
            activation,
            observation_scale(store, observation),
            AgentView(store, agent).action_factor,
            side=agent,
            observation=observation,
        )
    return policies


def export_policies(
    algo: Algorithm,
    out: str | os.PathLike[str],
    settings: Mapping[str, SettingValue] | None,
    observation: str = GAME_OBSERVATION,
) -> dict[str, MLPPolicy]:
    """Write each side's policy (:func:`policies_of`) to ``OUT/policies/<side>.npz``; returns
    them."""
    policies = policies_of(algo, settings, observation)
    (Path(out) / POLICIES).mkdir(parents=True, exist_ok=True)
    for module_id, policy in policies.items():
        save_policy(policy_file(Path(out), module_id), policy)
    return policies


def _actor_layers(module: torch.nn.Module) -> tuple[list[tuple[Any, Any]], str]:
    """The linear layers from observation to action distribution inputs, and their activation."""
    parts = [module.encoder.actor_encoder, module.pi]
    every = [layer for part in parts for layer in part.modules()]
    linear = [layer for layer in every if isinstance(layer, torch.nn.Linear)]
    kinds = {type(layer) for layer in every}
    activation = "relu" if torch.nn.ReLU in kinds else "tanh"
    layers = [
        (layer.weight.detach().cpu().double().numpy(), layer.bias.detach().cpu().double().numpy())
        for layer in linear
    ]
    return layers, activation


def train(
    steps: int,
    out: str | os.PathLike[str],
    game: GameSpec | Mapping[str, SettingValue] | None = None,
    *,
    address: str | None = None,
    num_env_runners: int = ENV_RUNNERS,
    num_envs_per_env_runner: int = ENVS_PER_RUNNER,
    batch_size: int = BATCH_SIZE,
    restore: str | os.PathLike[str] | None = None,
    seed: int = 0,
    initial_log_std: float = INITIAL_LOG_STD,
    eval_episodes: int = EVAL_EPISODES,
    league: League | None = None,
    sample_ahead: bool = False,
    reward_scale: float = RAY_REWARD_SCALE,
    report: Callable[[Record], None] = lambda record: print(record.line(), flush=True),
) -> list[Progress]:
    """Train both sides until ``steps`` environment steps have been sampled (in total).

    ``address`` is a running cluster's (``"auto"``, ``"HOST:PORT"``); without it a local Ray
    instance is started (and shut down at the end). The games are ``game``'s (see
    :func:`build_config`). ``restore`` continues from a checkpoint folder (of ``checkpoints/``,
    or an earlier zeb's ``checkpoint/``). ``initial_log_std`` is the exploration's start.
    Each evaluation against the baselines and the ladders plays ``eval_episodes`` games per
    pairing, on the seeds from ``seed + EVALUATION_SEED_OFFSET`` on (see
    :mod:`zeb.evaluation.baselines`). With a ``league`` (see :func:`build_config`) each
    evaluation's policies become the newest snapshots, of which the runners keep
    ``league.snapshots`` per side; every checkpoint holds those taken before it
    (``league/`` in each ``OUT/checkpoints/step_N``), and a restored run goes on with them
    and the restored policies.
    ``sample_ahead`` overlaps sampling with the learner's update, and the learners train on
    the rewards times ``reward_scale`` (see :func:`build_config`); every figure reported is in
    the game's units.
    ``report`` receives every iteration's progress, every evaluation and every rating.
    The options that make the run, all but ``address``, ``restore`` and ``report``, are
    written to ``OUT/config.json`` by these names (the game's by its fields), with
    ``"backend": "ray"``, for ``zeb train --resume``. Returns the progress of every iteration
    run here.
    """
    out_dir = Path(out)
    out_dir.mkdir(parents=True, exist_ok=True)
    game = GameSpec.from_settings(game)
    options = {
        "steps": steps,
        "num_env_runners": num_env_runners,
        "num_envs_per_env_runner": num_envs_per_env_runner,
        "batch_size": batch_size,
        **game.options(),
        "settings": dict(game.settings),
        "seed": seed,
        "initial_log_std": initial_log_std,
        "eval_episodes": eval_episodes,
        "league": None if league is None else asdict(league),
        "sample_ahead": sample_ahead,
        "reward_scale": reward_scale,
    }
    write_json(out_dir / CONFIG, {"backend": "ray", **options})
    config = build_config(
        game,
        num_env_runners=num_env_runners,
        num_envs_per_env_runner=num_envs_per_env_runner,
        batch_size=batch_size,
        seed=seed,
        initial_log_std=initial_log_std,
        league=league,
        sample_ahead=sample_ahead,
        reward_scale=reward_scale,
    )

    # The evaluations play the game without the fuel share: it only shapes the learners' rewards.
    evaluated = GameSpec(game.scenario, game.settings, game.rules)
    played, observation = game.game_settings, game.observation
    ladder = play_ladder(episodes=eval_episodes, seed=seed, game=evaluated)
    snapshots = None if league is None else Snapshots(league.snapshots, played, observation)

    def evaluate(algo: Algorithm, iteration: int, env_steps: int) -> None:
        policies = export_policies(algo, out_dir, played, observation)
        if snapshots is not None:
            snapshots.take(algo, policies)
        evaluation = evaluate_against_baselines(
            policies["pursuer"],
            policies["evader"],
            iteration=iteration,
            env_steps=env_steps,
            episodes=eval_episodes,
            seed=seed,
            game=evaluated,
        )
        rated = rate_against_ladder(
            policies["pursuer"],
            policies["evader"],
            ladder,
            iteration=iteration,
            env_steps=env_steps,
        )
        append_evaluation(out_dir, evaluation, rated)
        report(evaluation)
        report(rated)

    started_ray = not ray.is_initialized()
    if started_ray:
        ray.init(address=address, include_dashboard=False, log_to_driver=False)
    # Ray gives its workers one thread each, but not this driver, which holds the local
    # learner: with two threads an update took 7-16 s on 2 cores, with one 0.45 s.
    threads = torch.get_num_threads()
    torch.set_num_threads(LEARNER_THREADS)
    try:
        history = _train(steps, out_dir, config, restore, evaluate, report, snapshots)
    finally:
        torch.set_num_threads(threads)
        if started_ray:
            ray.shutdown()
    save_selfplay_curve(out_dir)
    return history


def _train(
    steps: int,
    out_dir: Path,
    config: PPOConfig,
    restore: str | os.PathLike[str] | None,
    evaluate: Callable[[Algorithm, int, int], None],
    report: Callable[[Progress], None],
    snapshots: Snapshots | None,
) -> list[Progress]:
    algo = config.build_algo()
    try:
        write_json(out_dir / RUNNERS, {"nodes": runner_nodes(algo)})
        if restore is not None:
            algo.restore_from_path(Path(restore).resolve())
            if snapshots is not None:
                snapshots.store.load(Path(restore))
                snapshots.take(algo)
        else:
            evaluate(algo, 0, 0)
        history: list[Progress] = []
        start = time.perf_counter()
        while not history or history[-1].env_steps < steps:
            result = algo.train()
            if snapshots is not None:
                snapshots.send_to_new_runners(algo)
            last = history[-1] if history else None
            progress = progress_of(result, time.perf_counter() - start, last)
            history.append(progress)
            append_progress(out_dir, progress)
            report(progress)
            if progress.iteration % _CHECKPOINT_EVERY == 0 or progress.env_steps >= steps:
                # Written whole: a stop or a full disk leaves the checkpoints before as they were.
                folder = out_dir.resolve() / CHECKPOINTS / f"step_{progress.env_steps}"
                with atomic_folder(folder) as checkpoint:
                    algo.save_to_path(checkpoint)
                    if snapshots is not None:
                        snapshots.store.save(checkpoint)
                evaluate(algo, progress.iteration, progress.env_steps)
        return history
    finally:
        algo.stop()


class Snapshots:
    """The league's last ``keep`` snapshots of each side
    (:class:`zeb.train.selfplay.snapshots.SnapshotStore`), sent to the runners.

    A snapshot is a side's policy as :func:`policies_of` makes it for games with ``settings``
    seen as ``observation``.
    """

    def __init__(self, keep: int, settings: Mapping[str, SettingValue], observation: str) -> None:
        self.store = SnapshotStore(keep)
        self._settings, self._observation = settings, observation
        self._restarts = 0

    def take(self, algo: Algorithm, policies: Mapping[str, MLPPolicy] | None = None) -> None:
        """Keep each side's current policy as its newest snapshot and send all to the runners.

        ``policies`` are those policies if the caller has made them already (by module name,
        as :func:`policies_of` gives them); else they are made here.
        """
        if policies is None:
            policies = policies_of(algo, self._settings, self._observation)
        self.store.keep(policies)
        self._send(algo)

    def send_to_new_runners(self, algo: Algorithm) -> None:
        """Send the snapshots again if RLlib replaced a runner since they were last sent."""
        if algo.env_runner_group.num_remote_worker_restarts() != self._restarts:
            self._send(algo)

    def _send(self, algo: Algorithm) -> None:
        kept = self.store.kept()
        runners = algo.env_runner_group
        # The local runner samples only when there are no remote ones.
        runners.foreach_env_runner(
            lambda runner: runner.set_snapshots(kept),
            local_env_runner=runners.num_remote_env_runners() == 0,
        )
        self._restarts = runners.num_remote_worker_restarts()


def runner_nodes(algo: Algorithm) -> list[str]:
    """The Ray node id of each remote env runner of ``algo``, in the runners' order.

    Each runner reads its own node from Ray's public runtime context, so this needs neither
    the dashboard nor Ray's internal tables; ``train`` writes it to ``OUT/runners.json``.
    """
    return list(
        algo.env_runner_group.foreach_env_runner(
            lambda runner: ray.get_runtime_context().get_node_id(), local_env_runner=False
        )
    )
