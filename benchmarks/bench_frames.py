"""Time the environments' rgb_array frames: render() after the reset and after every step.

Every environment plays episodes of the default game from ``random_seed`` 42 on, the sides
coasting (a full episode is 360 steps), and draws a frame after the reset and each step: the
PettingZoo env, Gymnasium's ``PursuerEnv`` (as a video recorder drives it) and the batched
``PursuerVectorEnv`` of 16 games (game 0's frames). The script prints milliseconds per frame,
the median and the mean of the best run, and ``PursuerEnv``'s steps a second with and without
a frame per step.

    python benchmarks/bench_frames.py [--steps 360] [--repeats 3]

Figures are the best of the repeats (the least disturbed by other work on the machine).
"""

from __future__ import annotations

import argparse
import time
from collections.abc import Callable

import numpy as np

from zeb import PursuerEnv, PursuerVectorEnv, PursuitEvasionEnv

SEED = 42


def time_calls(call: Callable[[], object], step: Callable[[], None], steps: int) -> list[float]:
    """Seconds of each ``call()``, made once before the first ``step()`` and after each."""
    seconds = []
    for index in range(steps + 1):
        if index:
            step()
        start = time.perf_counter()
        call()
        seconds.append(time.perf_counter() - start)
    return seconds


def pettingzoo_frames(steps: int) -> list[float]:
    env = PursuitEvasionEnv(render_mode="rgb_array")
    env.reset(seed=SEED)
    coast = {agent: np.zeros(3, dtype=np.float32) for agent in env.possible_agents}

    def step() -> None:
        env.step(coast)
        if not env.agents:
            env.reset()

    return time_calls(env.render, step, steps)


def gymnasium_env(render_mode: str | None) -> tuple[PursuerEnv, Callable[[], None]]:
    env = PursuerEnv(render_mode=render_mode)
    env.reset(seed=SEED)
    coast = np.zeros(3, dtype=np.float32)

    def step() -> None:
        _, _, terminated, truncated, _ = env.step(coast)
        if terminated or truncated:
            env.reset()

    return env, step


def gymnasium_frames(steps: int) -> list[float]:
    env, step = gymnasium_env("rgb_array")
    return time_calls(env.render, step, steps)


def gymnasium_steps_per_second(steps: int, render: bool) -> float:
    env, step = gymnasium_env("rgb_array" if render else None)
    start = time.perf_counter()
    for _ in range(steps):
        step()
        if render:
            env.render()
    return steps / (time.perf_counter() - start)


def batched_frames(steps: int) -> list[float]:
    env = PursuerVectorEnv(16, render_mode="rgb_array", num_threads=1)
    env.reset(seed=SEED)
    coast = np.zeros((16, 3), dtype=np.float32)
    return time_calls(env.render, lambda: env.step(coast), steps)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=360, help="steps per timed run")
    parser.add_argument("--repeats", type=int, default=3, help="timed runs; the best is shown")
    args = parser.parse_args()

    runs: dict[str, Callable[[int], list[float]]] = {
        "PursuitEvasionEnv": pettingzoo_frames,
        "PursuerEnv": gymnasium_frames,
        "PursuerVectorEnv (16 games)": batched_frames,
    }
    print(f"ms per rgb_array frame, {args.steps} steps, best of {args.repeats} runs:")
    for name, run in runs.items():
        milliseconds = min(
            (1000.0 * np.array(run(args.steps)) for _ in range(args.repeats)),
            key=lambda frames: float(np.median(frames)),
        )
        print(
            f"  {name:28s} median {np.median(milliseconds):6.2f}  "
            f"mean {milliseconds.mean():6.2f}  first {milliseconds[0]:6.2f}"
        )
    print("PursuerEnv steps/s:")
    for render in (False, True):
        rate = max(gymnasium_steps_per_second(args.steps, render) for _ in range(args.repeats))
        print(f"  {'a frame per step' if render else 'no frames':28s} {rate:10,.0f}")


if __name__ == "__main__":
    main()
