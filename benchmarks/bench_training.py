"""Training throughput of PPO at zeb train's shipped settings, and the environment's share.

In one run, for the same PPO settings and number of games: (a) SB3's ``DummyVecEnv`` over
``PursuerEnv`` and (b) zeb's ``BatchVecEnv`` adapter over the C++ batch. Each reports
environment steps per second of training and the share of the time spent in the environment's
``step`` (the rest is the network: rollout inference and the updates). With ``--full`` also
(c), the adapter with the full observation (18 values instead of the game's 12), and its
throughput against (b). Ratios measured in one run stay meaningful when other work shares the
CPU.

    python benchmarks/bench_training.py [ROLLOUTS] [--full]
"""

from __future__ import annotations

import argparse
import time
from typing import Any

import torch
from stable_baselines3 import PPO
from stable_baselines3.common.vec_env import DummyVecEnv, VecEnv

from zeb import PursuerEnv
from zeb.train.defaults import ENVS
from zeb.train.sb3 import BatchVecEnv
from zeb.train.sb3.trainer import TrainConfig, torch_threads


def timed(env: VecEnv) -> VecEnv:
    """``env`` with its step_wait timed into ``env.step_seconds``."""
    step_wait = env.step_wait
    env.step_seconds = 0.0  # type: ignore[attr-defined]

    def counted() -> Any:
        start = time.perf_counter()
        result = step_wait()
        env.step_seconds += time.perf_counter() - start  # type: ignore[attr-defined]
        return result

    env.step_wait = counted  # type: ignore[method-assign]
    return env


PPO_SETTINGS = TrainConfig().ppo


def measure(name: str, env: VecEnv, rollouts: int) -> float:
    """Trains ``rollouts`` rollouts on ``env`` after a warm-up one; returns the steps/s."""
    model = PPO("MlpPolicy", env, seed=0, device="cpu", **PPO_SETTINGS)
    steps = rollouts * env.num_envs * PPO_SETTINGS["n_steps"]
    model.learn(env.num_envs * PPO_SETTINGS["n_steps"])  # warm-up rollout and update
    env.step_seconds = 0.0  # type: ignore[attr-defined]
    start = time.perf_counter()
    model.learn(steps, reset_num_timesteps=False)
    seconds = time.perf_counter() - start
    share = env.step_seconds / seconds  # type: ignore[attr-defined]
    print(f"{name:<40} {steps / seconds:>9,.0f} steps/s   environment {share:>5.1%} of the time")
    return steps / seconds


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rollouts", nargs="?", type=int, default=5, help="timed rollouts each")
    parser.add_argument(
        "--full", action="store_true", help="also train with the full observation: (c)"
    )
    args = parser.parse_args()
    rollouts = args.rollouts
    torch.set_num_threads(torch_threads())
    print(
        f"PPO {PPO_SETTINGS}, {ENVS} games, torch threads {torch.get_num_threads()}, "
        f"{rollouts} rollouts each"
    )
    measure("(a) DummyVecEnv over PursuerEnv", timed(DummyVecEnv([PursuerEnv] * ENVS)), rollouts)
    game = measure("(b) BatchVecEnv (C++ batch)", timed(BatchVecEnv(ENVS)), rollouts)
    if args.full:
        full = measure(
            '(c) BatchVecEnv, observation="full"',
            timed(BatchVecEnv(ENVS, observation="full")),
            rollouts,
        )
        print(f"(c) / (b): {full / game:.3f} of the game observation's throughput")


if __name__ == "__main__":
    main()
