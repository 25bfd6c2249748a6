"""Self-play training of both sides with RLlib's PPO, on one machine or a Ray cluster.

``zeb train --backend ray`` lands here. The pursuer ``red_sat`` and the evader ``blue_sat`` are
two RLlib modules, ``"pursuer"`` and ``"evader"``, trained at the same time on the games of
:mod:`zeb.rllib_env`, each environment runner stepping its games in one :class:`zeb.BatchEnv`.
Every iteration appends a line to ``OUT/progress.jsonl`` (and prints it): the environment steps
so far, the capture rate, each side's mean return and fuel left, over the last 100 episodes.
The run ends with an RLlib checkpoint in ``OUT/checkpoint`` and each side's policy exported to
``OUT/pursuer.npz`` and ``OUT/evader.npz`` (see :mod:`zeb.policy_file`), which
``zeb run --pursuer OUT/pursuer.npz --evader OUT/evader.npz`` plays.

Requires the ``zeb[ray]`` extra.
"""

from __future__ import annotations

import json
import os
import time
from collections.abc import Mapping
from dataclasses import asdict, dataclass
from pathlib import Path
from typing import Any, Callable

import numpy as np
import ray
import torch
from ray.rllib.algorithms.algorithm import Algorithm
from ray.rllib.algorithms.ppo import PPOConfig
from ray.rllib.callbacks.callbacks import RLlibCallback
from ray.rllib.core.rl_module.multi_rl_module import MultiRLModuleSpec
from ray.rllib.core.rl_module.rl_module import RLModuleSpec

from zeb.agent_view import AgentView
from zeb.policy_file import MLPPolicy, save_policy
from zeb.rllib_env import MODULES, BatchedEnvRunner, PursuitEvasionVectorEnv, policy_for_agent
from zeb.rules import DEFAULT_RULES
from zeb.scales import observation_scale
from zeb.settings import SettingValue, make_settings

__all__ = ["Progress", "build_config", "export_policies", "train"]

_EPISODES_FOR_MEANS = 100
_CHECKPOINT_EVERY = 5  # iterations


@dataclass(frozen=True)
class Progress:
    """One training iteration's statistics, means over the last 100 episodes."""

    iteration: int
    env_steps: int
    episodes: int
    capture_rate: float
    return_pursuer: float
    return_evader: float
    fuel_left_pursuer: float  # km/s at the episode's end
    fuel_left_evader: float
    seconds: float  # since training started

    @classmethod
    def of(cls, result: Mapping[str, Any], seconds: float) -> Progress:
        runners = result["env_runners"]
        returns = runners.get("agent_episode_returns_mean", {})
        return cls(
            iteration=int(result["training_iteration"]),
            env_steps=int(runners["num_env_steps_sampled_lifetime"]),
            episodes=int(runners.get("num_episodes_lifetime", 0)),
            capture_rate=float(runners.get("capture_rate", np.nan)),
            return_pursuer=float(returns.get("red_sat", np.nan)),
            return_evader=float(returns.get("blue_sat", np.nan)),
            fuel_left_pursuer=float(runners.get("fuel_left_red_sat", np.nan)),
            fuel_left_evader=float(runners.get("fuel_left_blue_sat", np.nan)),
            seconds=seconds,
        )

    def line(self) -> str:
        return (
            f"iter {self.iteration:4d}  steps {self.env_steps:9d}  "
            f"capture {self.capture_rate:6.1%}  return pursuer {self.return_pursuer:9.2f}  "
            f"evader {self.return_evader:9.2f}  fuel left pursuer {self.fuel_left_pursuer:.4f}  "
            f"evader {self.fuel_left_evader:.4f} km/s  {self.seconds:7.1f} s"
        )


class OutcomeMetrics(RLlibCallback):
    """Logs each finished episode's capture and both sides' fuel left."""

    def on_episode_end(self, *, episode: Any, metrics_logger: Any, **kwargs: Any) -> None:
        infos = episode.get_infos(-1)
        pursuer = infos.get("red_sat", {})
        if "captured" not in pursuer:
            return
        window = _EPISODES_FOR_MEANS
        metrics_logger.log_value("capture_rate", float(pursuer["captured"]), window=window)
        for agent, info in infos.items():
            metrics_logger.log_value(f"fuel_left_{agent}", info["fuel_left"], window=window)


def build_config(
    settings: Mapping[str, SettingValue] | None = None,
    *,
    num_env_runners: int = 1,
    num_envs_per_env_runner: int = 64,
    batch_size: int = 4096,
    rules: str = DEFAULT_RULES,
    seed: int = 0,
) -> PPOConfig:
    """PPO for both sides on the games with ``settings``, each runner stepping its own batch.

    ``batch_size`` environment steps (of each side) make one iteration's training batch. A
    runner that dies is replaced (RLlib's fault tolerance) and training goes on.
    """
    modules = {module: RLModuleSpec() for module in MODULES.values()}
    return (
        PPOConfig()
        .environment(
            env=PursuitEvasionVectorEnv,
            env_config={"settings": dict(settings or {}), "rules": rules},
            disable_env_checking=True,
        )
        .multi_agent(policies=set(modules), policy_mapping_fn=policy_for_agent)
        .rl_module(
            rl_module_spec=MultiRLModuleSpec(rl_module_specs=modules),
            model_config={"fcnet_hiddens": [64, 64], "fcnet_activation": "tanh"},
        )
        .env_runners(
            env_runner_cls=BatchedEnvRunner,
            num_env_runners=num_env_runners,
            num_envs_per_env_runner=num_envs_per_env_runner,
            rollout_fragment_length="auto",
        )
        .training(
            train_batch_size_per_learner=batch_size,
            minibatch_size=min(512, batch_size),
            num_epochs=4,
            lr=3e-4,
            gamma=0.995,
        )
        .callbacks(OutcomeMetrics)
        .reporting(metrics_num_episodes_for_smoothing=_EPISODES_FOR_MEANS)
        .fault_tolerance(restart_failed_env_runners=True)
        .debugging(seed=seed)
    )


def export_policies(
    algo: Algorithm, out: str | os.PathLike[str], settings: Mapping[str, SettingValue] | None
) -> dict[str, Path]:
    """Write each side's policy (the mean action of its module) to ``OUT/<module>.npz``."""
    store = make_settings(settings)
    paths = {}
    for agent, module_id in MODULES.items():
        module = algo.get_module(module_id)
        layers, activation = _actor_layers(module)
        policy = MLPPolicy(
            layers, activation, observation_scale(store), AgentView(store, agent).action_factor
        )
        paths[module_id] = Path(out) / f"{module_id}.npz"
        save_policy(paths[module_id], policy)
    return paths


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
    *,
    address: str | None = None,
    num_env_runners: int = 1,
    num_envs_per_env_runner: int = 64,
    batch_size: int = 4096,
    rules: str = DEFAULT_RULES,
    settings: Mapping[str, SettingValue] | None = None,
    restore: str | os.PathLike[str] | None = None,
    seed: int = 0,
    report: Callable[[Progress], None] = lambda progress: print(progress.line(), flush=True),
) -> list[Progress]:
    """Train both sides until ``steps`` environment steps have been sampled (in total).

    ``address`` is a running cluster's (``"auto"``, ``"HOST:PORT"``); without it a local Ray
    instance is started (and shut down at the end). ``restore`` continues from a checkpoint
    directory. Returns the progress of every iteration run here.
    """
    out_dir = Path(out)
    out_dir.mkdir(parents=True, exist_ok=True)
    config = build_config(
        settings,
        num_env_runners=num_env_runners,
        num_envs_per_env_runner=num_envs_per_env_runner,
        batch_size=batch_size,
        rules=rules,
        seed=seed,
    )
    started_ray = not ray.is_initialized()
    if started_ray:
        ray.init(address=address, include_dashboard=False, log_to_driver=False)
    try:
        return _train(steps, out_dir, config, settings, restore, report)
    finally:
        if started_ray:
            ray.shutdown()


def _train(
    steps: int,
    out_dir: Path,
    config: PPOConfig,
    settings: Mapping[str, SettingValue] | None,
    restore: str | os.PathLike[str] | None,
    report: Callable[[Progress], None],
) -> list[Progress]:
    algo = config.build_algo()
    try:
        if restore is not None:
            algo.restore_from_path(Path(restore).resolve())
        history: list[Progress] = []
        start = time.perf_counter()
        with open(out_dir / "progress.jsonl", "a") as log:
            while not history or history[-1].env_steps < steps:
                progress = Progress.of(algo.train(), time.perf_counter() - start)
                history.append(progress)
                log.write(json.dumps(asdict(progress)) + "\n")
                log.flush()
                report(progress)
                if progress.iteration % _CHECKPOINT_EVERY == 0:
                    algo.save_to_path(out_dir.resolve() / "checkpoint")
        algo.save_to_path(out_dir.resolve() / "checkpoint")
        export_policies(algo, out_dir, settings)
        return history
    finally:
        algo.stop()
