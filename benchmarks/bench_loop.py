"""Time the Python training loop of the low-level interface.

One step is what a training program does per step: ``act``, ``get_observations``,
``get_rewards``, ``is_terminal`` and ``is_truncated``, with random actions, and a ``reset`` when
the episode ends. The script prints microseconds per step for the whole loop, then for each
member called alone, so that the cost of every crossing into C++ is visible.

    python benchmarks/bench_loop.py [--steps 200000] [--repeats 5]

Figures are the best of the repeats (the least disturbed by other work on the machine).
"""

from __future__ import annotations

import argparse
import time
from collections.abc import Callable

import numpy as np

import _zeb_py

ACTION_POOL = 4096  # distinct pre-drawn action arrays, reused cyclically


def make_interface(seed: int) -> _zeb_py.ZEBInterface:
    interface = _zeb_py.ZEBInterface()
    interface.setInt("random_seed", seed)
    interface.init()
    return interface


def draw_actions(seed: int) -> list[np.ndarray]:
    """Uniform actions in [-0.02, 0.02] km/s per component: often above the per-step maximum,
    so the limiting path is exercised. Drawn up front so that NumPy's cost is not timed."""
    rng = np.random.default_rng(seed)
    return list(rng.uniform(-0.02, 0.02, size=(ACTION_POOL, 2, 3)))


def time_loop(body: Callable[[int], None], steps: int, repeats: int) -> float:
    """Best microseconds per call of ``body(step)`` over ``repeats`` runs of ``steps`` calls."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter_ns()
        for step in range(steps):
            body(step)
        best = min(best, (time.perf_counter_ns() - start) / steps / 1000.0)
    return best


def training_step(
    interface: _zeb_py.ZEBInterface, actions: list[np.ndarray]
) -> tuple[Callable[[int], None], list[int]]:
    """The body of the training loop, and a counter of the episodes it ended."""
    episodes = [0]

    def step(i: int) -> None:
        a = actions[i % ACTION_POOL]
        interface.act(a)
        interface.get_observations()
        interface.get_rewards(a)
        if interface.is_terminal() or interface.is_truncated():
            interface.reset()
            episodes[0] += 1

    return step, episodes


def member_bodies(
    interface: _zeb_py.ZEBInterface, actions: list[np.ndarray]
) -> dict[str, Callable[[int], None]]:
    """Each member of the loop alone. ``act`` resets every 360 steps (one default episode) so
    that the satellites stay on realistic orbits; the reset is a tiny share of its figure."""

    def act(i: int) -> None:
        if i % 360 == 0:
            interface.reset()
        interface.act(actions[i % ACTION_POOL])

    return {
        "act": act,
        "get_observations": lambda i: interface.get_observations(),
        "get_rewards": lambda i: interface.get_rewards(actions[i % ACTION_POOL]),
        "is_terminal": lambda i: interface.is_terminal(),
        "is_truncated": lambda i: interface.is_truncated(),
        "reset": lambda i: interface.reset(),
        "loop overhead": lambda i: actions[i % ACTION_POOL],
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=200_000, help="steps per timed run")
    parser.add_argument("--repeats", type=int, default=5, help="timed runs; the best is shown")
    parser.add_argument("--seed", type=int, default=42, help="random_seed and action seed")
    args = parser.parse_args()

    interface = make_interface(args.seed)
    actions = draw_actions(args.seed)

    step, episodes = training_step(interface, actions)
    time_loop(step, min(args.steps, 10_000), 1)  # warm-up
    episodes[0] = 0
    per_step = time_loop(step, args.steps, args.repeats)
    runs = args.repeats
    print(
        f"training loop: {per_step:7.3f} us/step  ({args.steps} steps x {runs} runs, "
        f"{episodes[0] / runs:.0f} episodes per run)"
    )

    print("members alone:")
    for name, body in member_bodies(make_interface(args.seed), actions).items():
        print(f"  {name:18s} {time_loop(body, args.steps, args.repeats):7.3f} us/call")


if __name__ == "__main__":
    main()
