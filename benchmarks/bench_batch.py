"""Game-steps per second of the ways to step many games, in one run, with the ratios that matter.

Rows of the table:

- the single game stepped from Python through ``_zeb_py``: ``act``, ``get_observations``,
  ``get_rewards``, ``is_terminal``, ``is_truncated`` and a ``reset`` when the episode ends;
- the single-game Gymnasium env ``zeb.PursuerEnv`` stepped from Python;
- Gymnasium's ``SyncVectorEnv`` over ``zeb.PursuerEnv``, N = 64;
- ``zeb.BatchEnv`` with 1 and 2 threads at N = 1, 64, 1024, 8192;
- ``zeb.PursuerVectorEnv`` (the Gymnasium face of the batch, with its infos), N = 1024;
- the C++ cost of one game step, single-threaded and without Python (``step_cost``, built here
  with CMake unless ``--step-cost`` names a built binary).

Every game plays the same kind of episode: the evader coasts and the pursuer thrusts with
actions drawn once, uniform in [-0.001, 0.001] km/s per component (a tenth of its per-step
maximum), so that episodes end by truncation or by a spent budget and autoresets are part of
the cost. The rows are timed in turn, ``--repeats`` rounds of about ``--seconds`` each, and each
row keeps its best round: the one least disturbed by other work on the machine. Memory per game
is the growth of the resident set when a batch of 8192 games is built, divided by 8192.

    python benchmarks/bench_batch.py [--seconds 1.0] [--repeats 3] [--step-cost PATH]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

import gymnasium
import numpy as np

import _zeb_py
import zeb

ROOT = Path(__file__).resolve().parent.parent
PURSUER_DV = 0.001  # km/s, per component
MAX_DV = 0.01  # the default per-step maximum, km/s
BATCH_SIZES = (1, 64, 1024, 8192)
SYNC_SIZE = 64
MEMORY_GAMES = 8192


@dataclass
class Subject:
    """One row of the table: a way to step games, timed in calls of ``step``."""

    name: str
    num_envs: int
    threads: int | None
    step: Callable[[], object]
    calls_per_run: int = 1
    best: float = 0.0  # game-steps per second

    def calibrate(self, seconds: float) -> None:
        """Warm up, and choose the number of calls that takes about ``seconds``."""
        start = time.perf_counter()
        calls = 0
        while time.perf_counter() - start < min(0.2, seconds):
            self.step()
            calls += 1
        self.calls_per_run = max(1, int(calls * seconds / (time.perf_counter() - start)))

    def run(self) -> None:
        start = time.perf_counter()
        for _ in range(self.calls_per_run):
            self.step()
        rate = self.calls_per_run * self.num_envs / (time.perf_counter() - start)
        self.best = max(self.best, rate)


def pursuer_actions(num: int, seed: int = 0) -> np.ndarray:
    """Raw actions (num, 2, 3): the evader coasts, the pursuer's are uniform in the cube."""
    actions = np.zeros((num, 2, 3))
    actions[:, 1] = np.random.default_rng(seed).uniform(-PURSUER_DV, PURSUER_DV, (num, 3))
    return actions


def normalised_pursuer_actions(num: int) -> np.ndarray:
    """The same pursuer actions in the Gymnasium environments' action space."""
    return (pursuer_actions(num)[:, 1] / MAX_DV).astype(np.float32)


def single_game() -> Subject:
    game = _zeb_py.ZEBInterface()
    game.init()
    game.reset()
    pool = list(pursuer_actions(4096))
    counter = iter(range(1 << 62))

    def step() -> None:
        actions = pool[next(counter) % len(pool)]
        game.act(actions)
        game.get_observations()
        game.get_rewards(actions)
        if game.is_terminal() or game.is_truncated():
            game.reset()

    return Subject("single game from Python", 1, None, step)


def pursuer_env() -> Subject:
    env = zeb.PursuerEnv()
    env.reset(seed=0)
    pool = list(normalised_pursuer_actions(4096))
    counter = iter(range(1 << 62))

    def step() -> None:
        _, _, terminated, truncated, _ = env.step(pool[next(counter) % len(pool)])
        if terminated or truncated:
            env.reset()

    return Subject("PursuerEnv from Python", 1, None, step)


def sync_vector_env() -> Subject:
    envs = gymnasium.vector.SyncVectorEnv([zeb.PursuerEnv for _ in range(SYNC_SIZE)])
    envs.reset(seed=0)
    actions = normalised_pursuer_actions(SYNC_SIZE)
    return Subject("SyncVectorEnv over PursuerEnv", SYNC_SIZE, None, lambda: envs.step(actions))


def batch_env(num_envs: int, threads: int) -> Subject:
    batch = zeb.BatchEnv(num_envs, num_threads=threads)
    batch.reset()
    actions = pursuer_actions(num_envs)
    return Subject("BatchEnv", num_envs, threads, lambda: batch.step(actions))


def pursuer_vector_env(num_envs: int, threads: int) -> Subject:
    env = zeb.PursuerVectorEnv(num_envs, num_threads=threads)
    env.reset(seed=0)
    actions = normalised_pursuer_actions(num_envs)
    return Subject("PursuerVectorEnv", num_envs, threads, lambda: env.step(actions))


def resident_bytes() -> int | None:
    try:
        pages = int(Path("/proc/self/statm").read_text().split()[1])
    except (OSError, IndexError, ValueError):
        return None
    return pages * os.sysconf("SC_PAGE_SIZE")


def memory_per_game() -> float | None:
    before = resident_bytes()
    batch = zeb.BatchEnv(MEMORY_GAMES, num_threads=2)
    after = resident_bytes()
    del batch
    if before is None or after is None:
        return None
    return (after - before) / MEMORY_GAMES


def build_step_cost() -> Path:
    build_dir = ROOT / "build" / "bench-step-cost"
    options = ["-DCMAKE_BUILD_TYPE=Release", "-DZEB_BUILD_PYTHON=OFF", "-DZEB_BUILD_BENCHMARKS=ON"]
    # The interpreter finds the Eigen that pip installed (cmeel-eigen).
    options.append(f"-DPython_EXECUTABLE={sys.executable}")
    configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir), *options]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    build = ["cmake", "--build", str(build_dir), "--target", "step_cost", "-j", "2"]
    subprocess.run(build, check=True, stdout=subprocess.DEVNULL)
    return build_dir / "benchmarks" / "step_cost"


def step_cost(binary: Path) -> dict[str, float]:
    """The figures that step_cost prints: ns_per_step and sizeof_game_bytes."""
    output = subprocess.run(
        [str(binary), "1000000", "1"], check=True, capture_output=True, text=True
    ).stdout
    return {key: float(value) for key, value in (line.split() for line in output.splitlines())}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=1.0, help="length of one timed run")
    parser.add_argument("--repeats", type=int, default=3, help="timed rounds")
    parser.add_argument("--step-cost", type=Path, help="a built step_cost binary")
    args = parser.parse_args()

    memory = memory_per_game()  # first, before other batches have come and gone
    binary = args.step_cost or build_step_cost()
    subjects = [single_game(), pursuer_env(), sync_vector_env()]
    subjects += [batch_env(n, threads) for n in BATCH_SIZES for threads in (1, 2)]
    subjects.append(pursuer_vector_env(1024, 2))
    for subject in subjects:
        subject.calibrate(args.seconds)
    cxx_ns = float("inf")
    for _ in range(args.repeats):
        cxx = step_cost(binary)
        cxx_ns = min(cxx_ns, cxx["ns_per_step"])
        for subject in subjects:
            subject.run()
    subjects.append(Subject("C++ step (step_cost)", 1, 1, lambda: None, best=1e9 / cxx_ns))

    print("| configuration | N | threads | game-steps/s | ns per game-step |")
    print("|---|---:|---:|---:|---:|")
    for subject in subjects:
        threads = "-" if subject.threads is None else str(subject.threads)
        print(
            f"| {subject.name} | {subject.num_envs} | {threads} | {subject.best:,.0f} "
            f"| {1e9 / subject.best:,.0f} |"
        )

    def rate_of(name: str, num_envs: int = 1, threads: int | None = None) -> float:
        return next(
            s.best for s in subjects if (s.name, s.num_envs, s.threads) == (name, num_envs, threads)
        )

    headline = rate_of("BatchEnv", 1024, 2)
    cxx_rate = rate_of("C++ step (step_cost)", 1, 1)
    print()
    print(f"BatchEnv N=1024, 2 threads: {headline / 1e6:.2f} M game-steps/s (target >= 1.5 M)")
    for name, num_envs, target in (
        ("single game from Python", 1, " (target >= 50x)"),
        ("PursuerEnv from Python", 1, ""),
        ("SyncVectorEnv over PursuerEnv", SYNC_SIZE, ""),
    ):
        print(f"  / {name}: {headline / rate_of(name, num_envs):.1f}x{target}")
    print(f"  / twice the C++ single-thread rate: {headline / (2 * cxx_rate):.0%} (target >= 60%)")
    print(f"  / BatchEnv N=1024, 1 thread: {headline / rate_of('BatchEnv', 1024, 1):.2f}")
    print(f"C++ step: {cxx_ns:.0f} ns; one game object: {cxx['sizeof_game_bytes']:.0f} B")
    if memory is not None:
        print(f"memory per game in a batch of {MEMORY_GAMES}: {memory:,.0f} B (target < 2048 B)")


if __name__ == "__main__":
    main()
