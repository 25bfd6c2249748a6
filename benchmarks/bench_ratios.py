"""The two cost ratios the Python API is held to, each measured in one run.

- ``zeb.core.orbit.propagate_kepler`` for one state (float64 arrays of shape (3,), a float span)
  against ``_zeb_py.ZEBInterface.get_observations()``; target at most 1.5.
- ``zeb.PursuerEnv.step`` against one step of the bare ``_zeb_py`` training loop (act,
  get_observations, get_rewards, is_terminal, is_truncated; see bench_loop.py); target at
  most 3. The same environment with ``observation="full"`` is measured beside it and its
  ratio reported, without a target.

The subjects of a ratio are timed in turn within each repeat, and each keeps its best run, so
that other work on the machine disturbs both sides alike. Absolute figures vary with the
machine's load; the ratios are the robust result.

    python benchmarks/bench_ratios.py [--calls 100000] [--repeats 7]
"""

from __future__ import annotations

import argparse
from collections.abc import Callable

import numpy as np
from bench_loop import ACTION_POOL, draw_actions, make_interface, time_loop, training_step

import zeb
from zeb import orbit

TARGETS = {"propagate_kepler / get_observations": 1.5, "PursuerEnv.step / bare loop": 3.0}


def best_of(subjects: dict[str, Callable[[int], None]], calls: int, repeats: int) -> dict:
    """Best microseconds per call of each subject, the subjects timed in turn per repeat."""
    best = {name: float("inf") for name in subjects}
    for body in subjects.values():
        time_loop(body, min(calls, 10_000), 1)  # warm-up
    for _ in range(repeats):
        for name, body in subjects.items():
            best[name] = min(best[name], time_loop(body, calls, 1))
    return best


def propagation_subjects(seed: int) -> dict[str, Callable[[int], None]]:
    interface = make_interface(seed)
    r0, v0 = (np.array(x) for x in orbit.elements_to_state([7000.0, 0.01, 0.9, 1.0, 2.0, 0.5]))
    return {
        "get_observations": lambda i: interface.get_observations(),
        "propagate_kepler": lambda i: orbit.propagate_kepler(r0, v0, 10.0),
    }


def step_subjects(seed: int) -> dict[str, Callable[[int], None]]:
    actions = draw_actions(seed)
    bare_step, _ = training_step(make_interface(seed), actions)
    pursuer_actions = [np.clip(a[1] / 0.01, -1.0, 1.0).astype(np.float32) for a in actions]

    def pursuer_step(observation: str) -> Callable[[int], None]:
        env = zeb.PursuerEnv(settings={"random_seed": seed}, observation=observation)
        env.reset(seed=seed)

        def step(i: int) -> None:
            _, _, terminated, truncated, _ = env.step(pursuer_actions[i % ACTION_POOL])
            if terminated or truncated:
                env.reset()

        return step

    return {
        "bare loop": bare_step,
        "PursuerEnv.step": pursuer_step("game"),
        "PursuerEnv.step (full)": pursuer_step("full"),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=100_000, help="calls per timed run")
    parser.add_argument("--repeats", type=int, default=7, help="timed runs; the best is kept")
    parser.add_argument("--seed", type=int, default=42)
    args = parser.parse_args()

    for subjects in (propagation_subjects(args.seed), step_subjects(args.seed)):
        best = best_of(subjects, args.calls, args.repeats)
        for name, us in best.items():
            print(f"{name:22s} {us:7.3f} us/call")
        (first, first_us), *others = best.items()
        for second, second_us in others:
            label = f"{second} / {first}"
            target = f"target <= {TARGETS[label]}" if label in TARGETS else "no target"
            print(f"{label}: {second_us / first_us:.2f} ({target})")
        print()


if __name__ == "__main__":
    main()
