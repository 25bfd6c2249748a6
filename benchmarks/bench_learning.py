"""Learning per wall-clock minute: zeb train's PPO defaults against Stable-Baselines3's.

Trains a pursuer against the passive evader, default settings and rules, for MINUTES of wall
time each, one after the other:

(a) SB3's defaults, as a user would start: ``PPO("MlpPolicy", env)`` over a ``DummyVecEnv`` of
    8 ``PursuerEnv`` (n_steps 2048, minibatches of 64, 10 epochs);
(b) zeb train's defaults for the pursuer (``TrainConfig().ppo``) over ``BatchVecEnv`` with 128
    games.

Both run PyTorch on :func:`torch_threads` threads: with PyTorch's own choice of one thread per
core, SB3's updates ran slower and stalled whenever anything else ran on the machine.

At every whole minute of training (the clock stops while it evaluates) the policy plays the
passive evader deterministically in EPISODES games of seeds no training game uses, as
``zeb run`` plays it. Prints, per minute: steps trained, captures and mean pursuer return.

    python benchmarks/bench_learning.py [MINUTES] [EPISODES]
"""

from __future__ import annotations

import sys
import tempfile
import time
from pathlib import Path

import torch
from stable_baselines3 import PPO
from stable_baselines3.common.callbacks import BaseCallback
from stable_baselines3.common.vec_env import DummyVecEnv

from zeb import PursuerEnv
from zeb.evaluation.episodes import Summary
from zeb.evaluation.tournament import play_pair
from zeb.policies import make_policy
from zeb.train.defaults import ENVS
from zeb.train.sb3 import BatchVecEnv
from zeb.train.sb3.evaluation import EVALUATION_SEED_OFFSET
from zeb.train.sb3.trainer import TrainConfig, save_sb3_policy, torch_threads

SEED = 0


class MinuteMarks(BaseCallback):
    """Evaluates at every whole minute of training time and stops after the last."""

    def __init__(self, name: str, minutes: int, episodes: int, folder: Path) -> None:
        super().__init__()
        self.name, self.minutes, self.episodes, self.folder = name, minutes, episodes, folder
        self.rows: list[tuple[int, int, Summary]] = []

    def _on_training_start(self) -> None:
        self.paused = 0.0
        self.start = time.perf_counter()

    def _on_step(self) -> bool:
        trained = time.perf_counter() - self.start - self.paused
        mark = len(self.rows) + 1
        if trained < 60 * mark:
            return True
        pause = time.perf_counter()
        self.rows.append((mark, self.model.num_timesteps, self.evaluate()))
        minute, steps, summary = self.rows[-1]
        print(
            f"{self.name:<20} {minute:>3} min {steps:>10,} steps  "
            f"captures {summary.captures:>4}/{summary.episodes}  "
            f"return {summary.mean_pursuer_return:>9.1f}",
            flush=True,
        )
        self.paused += time.perf_counter() - pause
        return mark < self.minutes

    def evaluate(self) -> Summary:
        path = self.folder / f"{self.name}.zip"
        save_sb3_policy(self.model, path, "pursuer")
        pursuer = make_policy(str(path), "red_sat")
        evader = make_policy("passive", "blue_sat")
        return Summary.of(play_pair(pursuer, evader, self.episodes, SEED + EVALUATION_SEED_OFFSET))


def train(name: str, model: PPO, minutes: int, episodes: int, folder: Path) -> None:
    marks = MinuteMarks(name, minutes, episodes, folder)
    model.learn(10**12, callback=marks)


def main() -> None:
    minutes = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    episodes = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    torch.set_num_threads(torch_threads())
    threads = torch.get_num_threads()
    with tempfile.TemporaryDirectory() as folder:
        print(f"(a) SB3 defaults: 8 PursuerEnv in a DummyVecEnv, torch threads {threads}")
        sb3 = PPO("MlpPolicy", DummyVecEnv([PursuerEnv] * 8), seed=SEED, device="cpu")
        train("(a) SB3 defaults", sb3, minutes, episodes, Path(folder))
        print(f"(b) zeb train: {ENVS} games, torch threads {threads}")
        env = BatchVecEnv(ENVS)
        ours = PPO("MlpPolicy", env, seed=SEED, device="cpu", **TrainConfig().ppo)
        train("(b) zeb defaults", ours, minutes, episodes, Path(folder))


if __name__ == "__main__":
    main()
