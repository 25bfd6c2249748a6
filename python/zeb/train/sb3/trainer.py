"""The engine of ``zeb train``: PPO on :class:`BatchVecEnv`, checkpoints, resume, evaluation.

A run folder (:mod:`zeb.train.runs`) holds ``config.json`` (what was asked),
``tensorboard/`` (SB3's logs), ``checkpoints/step_N/`` (all the run needs to go on exactly: the
model's and the optimiser's weights, every game's snapshot, the environment's and the opponent's
state, the random generators and the learning curve so far, as tensors, arrays and JSON written
whole: :mod:`zeb.train.sb3.checkpoints`), and at the end ``policies/<side>.zip`` (the final
model, with zeb's manifest: :mod:`zeb.policies.sb3_file`), ``policies/<side>.npz`` (its export,
played with NumPy alone), ``learning_curve.png`` and ``evaluation.json``. Nothing zeb reads from
a run folder is unpickled.

At every tenth of the run and at its end the policy, saved as the run saves it, plays the
opponent on held-out games; the progress line and the curve show its capture rate beside the
exploring policy's (:mod:`zeb.train.sb3.progress`).
"""

from __future__ import annotations

import os
import sys
import tempfile
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Any, Callable

import numpy as np
import torch
from stable_baselines3 import PPO
from stable_baselines3.common.callbacks import BaseCallback, CallbackList
from tqdm import tqdm

from zeb.core.files import atomic_path, write_json
from zeb.core.game_spec import GameSpec
from zeb.core.observations import GAME_OBSERVATION
from zeb.core.rules import DEFAULT_RULES
from zeb.core.scenarios import DEFAULT_SCENARIO
from zeb.policies import Policy, make_policy
from zeb.policies.dead_zone import NO_DEAD_ZONE, check_dead_zone
from zeb.policies.export import export_npz
from zeb.policies.sb3_file import write_manifest
from zeb.train.defaults import (
    CLONE_EPOCHS,
    CLONE_STEPS,
    DEAD_ZONE,
    ENVS,
    EVAL_EPISODES,
    FUEL_SHARE_WEIGHT,
    HELD_OUT_GAMES,
    STEPS,
)
from zeb.train.run_folder import RunFolder
from zeb.train.runs import CONFIG, POLICIES, SB3_TENSORBOARD, policy_file
from zeb.train.sb3.checkpoints import load_checkpoint, save_checkpoint
from zeb.train.sb3.cloning import CLONE_LOG_STD, clone_policy, load_initial_weights
from zeb.train.sb3.progress import (
    HELD_OUT_CAPTURE_RATE,
    Point,
    held_out_point,
    latest,
    progress_line,
    save_curve,
)
from zeb.train.sb3.vec_env import BatchVecEnv
from zeb.viz.learning_curve import CURVE_PNG

__all__ = [
    "INITIAL_LOG_STD",
    "PPO_DEFAULTS",
    "TrainConfig",
    "TrainResult",
    "build_model",
    "load_config",
    "save_sb3_policy",
    "torch_threads",
    "train",
]

# Chosen for learning per wall-clock minute on a small CPU machine: many games per step, so
# the network runs on large batches, and few, large minibatches per update.
PPO_DEFAULTS: dict[str, Any] = {
    "n_steps": 128,
    "batch_size": 4096,
    "n_epochs": 5,
    "learning_rate": 3e-4,
    "gamma": 0.99,
    "gae_lambda": 0.95,
    "ent_coef": 0.0,
}
# The log of the actions' initial spread (normalised units), per side. At 1 (log 0) exploring
# fires the thruster hard on almost every step: the pursuer runs dry in nearly every episode and
# saw hardly a capture in 2M steps; at e^-1 it captured 95 % of the time after 1M. The evader
# is the other way round: fleeing means spending everything, and from e^-1 it learned far slower.
INITIAL_LOG_STD: dict[str, float] = {"pursuer": -1.0, "evader": 0.0}


def torch_threads() -> int:
    """PyTorch's threads: half the cores, the rest step the games.

    With as many threads as cores the updates ran slower and far less steadily, since the
    game threads and PyTorch's then fight over every core.
    """
    return max(1, (os.cpu_count() or 1) // 2)


@dataclass
class TrainConfig:
    """What ``zeb train`` was asked to do; saved in the run directory for ``--resume``."""

    side: str = "pursuer"
    opponent: str | None = None
    steps: int = STEPS
    envs: int = ENVS
    seed: int = 0
    scenario: str = DEFAULT_SCENARIO
    settings: dict[str, Any] = field(default_factory=dict)  # on top of the scenario's
    rules: str = DEFAULT_RULES
    fuel_share_weight: float = FUEL_SHARE_WEIGHT
    observation: str = GAME_OBSERVATION
    dead_zone: float = DEAD_ZONE
    """Actions shorter than this fraction of the largest impulse fly as zero, in training and
    in the saved policies (:mod:`zeb.policies.dead_zone`); ``zeb train --init FILE.zip`` takes
    the file's own unless ``--dead-zone`` is given."""
    init: str | None = None
    """Where PPO starts: None, from scratch; a ``.zip`` saved by ``zeb train``, from its
    weights; any other policy of the side (a scripted policy's name, a ``.npz``), from
    behaviour cloning of it (:mod:`zeb.train.sb3.cloning`)."""
    clone_steps: int = CLONE_STEPS
    clone_epochs: int = CLONE_EPOCHS
    clone_log_std: float = CLONE_LOG_STD
    """The log of the actions' spread after cloning (normalised units)."""
    checkpoints: int = 10
    eval_episodes: int = EVAL_EPISODES
    held_out_games: int = HELD_OUT_GAMES
    """Games the policy as saved plays against the opponent at every tenth of the run and at
    its end (0: none)."""
    ppo: dict[str, Any] = field(default_factory=lambda: dict(PPO_DEFAULTS))

    def __post_init__(self) -> None:
        self.dead_zone = check_dead_zone(self.dead_zone)
        if "policy_kwargs" not in self.ppo:
            log_std = INITIAL_LOG_STD.get(self.side, 0.0)
            self.ppo = {**self.ppo, "policy_kwargs": {"log_std_init": log_std}}

    @property
    def clones(self) -> bool:
        """Whether the run starts from behaviour cloning of :attr:`init`, not from weights."""
        return self.init is not None and not self.init.endswith(".zip")

    @property
    def game(self) -> GameSpec:
        """The game the run plays (:class:`~zeb.core.game_spec.GameSpec`)."""
        return GameSpec(
            self.scenario, self.settings, self.rules, self.fuel_share_weight, self.observation
        )

    @property
    def rollout_steps(self) -> int:
        """Environment steps in one rollout: all games, ``n_steps`` each."""
        return self.envs * self.ppo["n_steps"]

    @property
    def planned_steps(self) -> int:
        """The steps the run trains: the whole rollouts within :attr:`steps`."""
        return self.steps // self.rollout_steps * self.rollout_steps

    @property
    def checkpoint_every(self) -> int:
        """Steps between checkpoints, whole rollouts."""
        rollout = self.rollout_steps
        return max(rollout, self.steps // max(1, self.checkpoints) // rollout * rollout)

    @property
    def report_every(self) -> int:
        """Steps between progress lines, and held-out games: a tenth of the run, whole
        rollouts, counted from step 0 so that a resumed run reports where it would have."""
        rollout = self.rollout_steps
        return max(rollout, self.planned_steps // 10 // rollout * rollout)


@dataclass(frozen=True)
class TrainResult:
    """What :func:`train` did: the model, the steps trained so far, and whether it stopped early."""

    model: PPO
    steps: int
    interrupted: bool


class _Progress(BaseCallback):
    """A progress bar or lines, the learning curve, the saved policy's held-out games,
    checkpoints, and the stop."""

    def __init__(
        self,
        config: TrainConfig,
        out: Path,
        curve: list[Point],
        stop_requested: Callable[[], bool],
    ) -> None:
        super().__init__()
        self.config, self.out, self.curve = config, out, curve
        self.stop_requested = stop_requested
        self.stopped_at: int | None = None
        self.bar: tqdm | None = None
        self.postfix: dict[str, str] = {}
        self.next_checkpoint = 0
        # A resumed run does not play its checkpoint's held-out games again.
        reported = latest(curve, HELD_OUT_CAPTURE_RATE)
        self.reported_at = None if reported is None else int(reported["steps"])

    def _on_training_start(self) -> None:
        done = self.model.num_timesteps
        self.next_checkpoint = done + self.config.checkpoint_every
        terminal = sys.stderr.isatty()
        self.bar = tqdm(
            total=self.config.planned_steps,
            initial=done,
            unit="step",
            unit_scale=True,
            desc=f"zeb train {self.config.side}",
            file=sys.stderr,
            disable=not terminal,
        )

    def _on_step(self) -> bool:
        assert self.bar is not None
        if self.stopped_at is not None:
            return False  # this step's games are not kept: the checkpoint is from before it
        self.bar.update(self.model.n_envs)
        return True

    def _on_rollout_end(self) -> None:
        episodes = list(self.model.ep_info_buffer)
        if episodes:
            point = {
                "steps": float(self.model.num_timesteps),
                "capture_rate": float(np.mean([e["capture"] for e in episodes])),
                "return": float(np.mean([e["r"] for e in episodes])),
                "fuel": float(np.mean([e["fuel"] for e in episodes])),
            }
            self.curve.append(point)
            self.logger.record("rollout/capture_rate", point["capture_rate"])
            self.logger.record("rollout/ep_fuel_mean", point["fuel"])
            self._show(exploring=f"{point['capture_rate']:.0%}", ret=f"{point['return']:.0f}")

    def _on_rollout_start(self) -> None:
        # After the update on the last rollout, before the next: the point that resumes exactly,
        # so a stop asked for during a rollout waits for it.
        stopping = self.stop_requested()
        if self.model.num_timesteps % self.config.report_every == 0:
            self._report()
        if self.model.num_timesteps >= self.next_checkpoint or stopping:
            save_checkpoint(self.model, self.out, self.curve)
            self.next_checkpoint = self.model.num_timesteps + self.config.checkpoint_every
        if stopping:
            self.stopped_at = self.model.num_timesteps

    def _on_training_end(self) -> None:
        assert self.bar is not None
        if self.stopped_at is None:
            self._report()
            save_checkpoint(self.model, self.out, self.curve)
        self.bar.close()

    def _report(self) -> None:
        """Play the held-out games of the policy as it is now, once per step count, and show
        them with the exploring policy's last figures."""
        assert self.bar is not None
        steps = self.model.num_timesteps
        if steps == self.reported_at:
            return
        self.reported_at = steps
        held_out = None
        if self.config.held_out_games:
            held_out = held_out_point(_policy_as_saved(self.model, self.config), self.config, steps)
            self.curve.append(held_out)
            self._show(saved=f"{held_out[HELD_OUT_CAPTURE_RATE]:.0%}")
        if self.bar.disable:
            episodes = len(self.model.ep_info_buffer)
            line = progress_line(self.config, steps, self.curve, episodes, held_out)
            print(line, file=sys.stderr, flush=True)

    def _show(self, **figures: str) -> None:
        assert self.bar is not None
        self.postfix.update(figures)
        self.bar.set_postfix(self.postfix)


def _policy_as_saved(model: PPO, config: TrainConfig) -> Policy:
    """``model``'s policy as the run's file of it plays: saved as the run saves it and read
    back as ``zeb run`` and ``zeb eval`` read it."""
    with tempfile.TemporaryDirectory(prefix="zeb-train-") as folder:
        path = Path(folder) / f"{config.side}.zip"
        save_sb3_policy(model, path, config.side, config.observation, config.scenario)
        return make_policy(str(path), config.side, config.game)


def save_sb3_policy(
    model: PPO,
    path: Path,
    side: str,
    observation: str = GAME_OBSERVATION,
    scenario: str = DEFAULT_SCENARIO,
) -> None:
    """Save ``model``, flying ``side`` on ``observation`` in ``scenario``, at ``path`` (a
    ``.zip``) with zeb's manifest.

    zeb plays only ``.zip`` policies with a manifest (:mod:`zeb.policies.sb3_file`). The
    manifest records the dead zone of the model's :class:`BatchVecEnv`, so the file flies as the
    model trained (none without one). The file lands whole, manifest and all: SB3 writes it
    under a temporary name.
    """
    activation = model.policy.activation_fn.__name__.lower()
    env = model.get_env()
    dead_zone = env.dead_zone if isinstance(env, BatchVecEnv) else NO_DEAD_ZONE
    with atomic_path(path) as temporary:
        model.save(temporary)
        write_manifest(temporary, side, activation, observation, scenario, dead_zone)


def build_model(config: TrainConfig, out: Path) -> PPO:
    """PPO on a new :class:`BatchVecEnv`, as ``config`` says, logging into run directory
    ``out``: where a new run starts (before :attr:`TrainConfig.init`) and what a resumed one
    restores its checkpoint onto."""
    env = BatchVecEnv(
        config.envs,
        config.side,
        config.opponent,
        config.settings,
        scenario=config.scenario,
        rules=config.rules,
        fuel_share_weight=config.fuel_share_weight,
        observation=config.observation,
        dead_zone=config.dead_zone,
    )
    return PPO(
        "MlpPolicy",
        env,
        seed=config.seed,
        device="cpu",
        tensorboard_log=str(out / SB3_TENSORBOARD),
        # Fewer games than the defaults assume: one minibatch of the whole rollout.
        **{**config.ppo, "batch_size": min(config.ppo["batch_size"], config.rollout_steps)},
    )


def _fresh(config: TrainConfig, out: Path) -> tuple[PPO, list[Point]]:
    model = build_model(config, out)
    if config.init is not None:
        _start_from(model, config)
    return model, []


def _start_from(model: PPO, config: TrainConfig) -> None:
    assert config.init is not None
    if not config.clones:
        load_initial_weights(model, config.init, config.side, config.observation)
        return
    report = clone_policy(
        model,
        config.init,
        config.clone_steps,
        config.seed,
        epochs=config.clone_epochs,
        log_std=config.clone_log_std,
    )
    print(
        f"zeb train: cloned {report.expert} from {report.samples} steps of its games "
        f"({report.episodes} episodes, {report.expert_capture_rate:.0%} captures); "
        f"action error {report.action_rms_error:.3f} (root mean square)",
        file=sys.stderr,
        flush=True,
    )


def _resumed(config: TrainConfig, run: Path, out: Path) -> tuple[PPO, list[Point]]:
    checkpoint = RunFolder(run).newest_checkpoint(report=_say)
    model = build_model(config, out)
    # With its last observations the model goes on from the games' snapshot, without a reset,
    # exactly as if training had not stopped.
    return model, load_checkpoint(checkpoint, model)


def _say(line: str) -> None:
    print(f"zeb train: {line}", file=sys.stderr, flush=True)


def train(
    config: TrainConfig,
    out: Path,
    resume: Path | None = None,
    stop_requested: Callable[[], bool] = lambda: False,
) -> TrainResult:
    """Train as ``config`` says into run folder ``out``, from ``resume``'s newest checkpoint.

    Trains whole rollouts, :attr:`TrainConfig.planned_steps` in all. ``stop_requested`` is
    asked before every rollout: when it says so, training stops there, with a checkpoint that
    resumes exactly. Either way the model is saved as ``out/policies/<side>.zip`` and
    ``out/policies/<side>.npz`` (:func:`zeb.train.runs.policy_file`).
    """
    torch.set_num_threads(torch_threads())
    (out / POLICIES).mkdir(parents=True, exist_ok=True)
    write_json(out / CONFIG, {"backend": "sb3", **asdict(config)})
    if resume is None:
        model, curve = _fresh(config, out)
    else:
        model, curve = _resumed(config, resume, out)
    remaining = max(0, config.planned_steps - model.num_timesteps)
    progress = _Progress(config, out, curve, stop_requested)
    model.learn(
        remaining,
        callback=CallbackList([progress]),
        reset_num_timesteps=resume is None,
        tb_log_name="ppo",
    )
    final = policy_file(out, config.side, ".zip")
    save_sb3_policy(model, final, config.side, config.observation, config.scenario)
    export_npz(final, policy_file(out, config.side), config.game.game_settings)
    save_curve(out / CURVE_PNG, config, curve)
    if progress.stopped_at is not None:
        return TrainResult(model, progress.stopped_at, interrupted=True)
    return TrainResult(model, model.num_timesteps, interrupted=False)


def load_config(run: Path) -> TrainConfig:
    """The configuration saved in run folder ``run`` (:meth:`RunFolder.options`).

    Raises ValueError, in one line, when it cannot be read or is not of :class:`TrainConfig`'s
    fields.
    """
    options = RunFolder(run).options()
    unknown = sorted(set(options) - set(TrainConfig.__dataclass_fields__))
    try:
        if unknown:
            raise ValueError(f"it has options this zeb does not know: {', '.join(unknown)}")
        return TrainConfig(**options)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{str(run / CONFIG)!r} cannot be read ({error})") from None
