"""Time and size of snapshots: one game, PursuerEnv, BatchEnv(1024) and PursuerVectorEnv(1024).

Each figure is the best of several repeats; a step of the same object, timed in the same run,
gives a ratio that stays meaningful when other work shares the CPU.

    python benchmarks/bench_snapshots.py
"""

from __future__ import annotations

import pickle
import time
from typing import Callable

import numpy as np

import zeb
from zeb.core.game import Game

REPEATS = 7


def best_time(action: Callable[[], object], calls: int) -> float:
    """Seconds per call, the best of REPEATS runs of `calls` calls."""
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        for _ in range(calls):
            action()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def row(name: str, seconds: float, size: int, step: float) -> None:
    print(f"{name:<34} {seconds * 1e6:>10.1f} us {size / 1024:>9.1f} KiB {seconds / step:>8.1f}")


def main() -> None:
    print(f"{'':<34} {'time':>13} {'size':>13} {'x step':>8}")

    game = Game()
    game.reset(seed=1)
    actions = np.full((2, 3), 1e-4)

    def step_game() -> None:
        result = game.step(actions)
        if result.terminal or result.truncated:
            game.reset()

    step = best_time(step_game, 2000)
    state = game.get_state()
    row("Game.get_state", best_time(game.get_state, 2000), len(state["game"]), step)
    row("Game.set_state", best_time(lambda: game.set_state(state), 2000), len(state["game"]), step)

    env = zeb.PursuerEnv()
    env.reset(seed=1)
    pickled = pickle.dumps(env)
    row("pickle.dumps(PursuerEnv)", best_time(lambda: pickle.dumps(env), 500), len(pickled), step)
    row(
        "pickle.loads(PursuerEnv)",
        best_time(lambda: pickle.loads(pickled), 500),
        len(pickled),
        step,
    )

    batch = zeb.BatchEnv(1024)
    batch.reset()
    batch_actions = np.full((1024, 2, 3), 1e-4)
    batch_step = best_time(lambda: batch.step(batch_actions), 20)
    snapshot = batch.get_state()
    row("BatchEnv(1024).get_state", best_time(batch.get_state, 5), len(snapshot), batch_step)
    row(
        "BatchEnv(1024).set_state",
        best_time(lambda: batch.set_state(snapshot), 5),
        len(snapshot),
        batch_step,
    )

    vector = zeb.PursuerVectorEnv(1024)
    vector.reset(seed=1)
    pickled = pickle.dumps(vector)
    row(
        "pickle.dumps(PursuerVectorEnv 1024)",
        best_time(lambda: pickle.dumps(vector), 5),
        len(pickled),
        batch_step,
    )
    row(
        "pickle.loads(PursuerVectorEnv 1024)",
        best_time(lambda: pickle.loads(pickled), 5),
        len(pickled),
        batch_step,
    )
    print(f"(step: Game {step * 1e6:.1f} us, BatchEnv(1024) {batch_step * 1e3:.2f} ms)")


if __name__ == "__main__":
    main()
