"""What the docs show by running the code: the ladder tournament with its heat map, and the
output of ``zeb`` commands with the files they write.

Each run happens once per process: ``mkdocs serve`` keeps this module (as it keeps the
imported package) between rebuilds, so only the first build pays for the tournament.
"""

from __future__ import annotations

import contextlib
import functools
import io
import os
import shlex
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from zeb.cli import main as zeb_main
from zeb.core.settings import make_settings
from zeb.evaluation.tournament import Tournament, run_tournament
from zeb.policies import LADDER
from zeb.viz.heatmap import save_tournament_heat_maps

LADDER_EPISODES = 100
"""Episodes per pair of the ladder tournament, as ``zeb eval`` plays by default."""


@dataclass(frozen=True)
class LadderRun:
    """The ladder tournament as the docs show it."""

    tournament: Tournament
    pursuer_labels: tuple[str, ...]  # "closing (p3)"
    evader_labels: tuple[str, ...]
    seconds: float  # wall time of the games
    heat_map: bytes  # PNG


@functools.cache
def ladder_run() -> LadderRun:
    """Every level of the ladder against every level, ``LADDER_EPISODES`` games per pair from
    the default ``random_seed``: what ``zeb eval --pursuers p1,..,p5 --evaders e1,..,e5``
    plays."""
    levels = list(LADDER)
    seed = make_settings(None).get_int("random_seed")
    pursuers = [pursuer for _, pursuer, _ in levels]
    evaders = [evader for _, _, evader in levels]
    start = time.perf_counter()
    tournament = run_tournament(pursuers, evaders, LADDER_EPISODES, seed)
    seconds = time.perf_counter() - start
    pursuer_labels = tuple(f"{name} (p{level})" for level, name, _ in levels)
    evader_labels = tuple(f"{name} (e{level})" for level, _, name in levels)
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder, "heat.png")
        save_tournament_heat_maps(
            path,
            pursuer_labels,
            evader_labels,
            [[pair.capture_rate for pair in row] for row in tournament.pairs],
            [[pair.score for pair in row] for row in tournament.pairs],
            f"{LADDER_EPISODES} episodes per pair, random_seed {seed} and after",
        )
        heat_map = path.read_bytes()
    return LadderRun(tournament, pursuer_labels, evader_labels, seconds, heat_map)


@functools.cache
def small_tournament(
    pursuers: tuple[str, ...], evaders: tuple[str, ...], episodes: int, settings: tuple
) -> Tournament:
    """A tournament of scripted policies from the default ``random_seed`` (cheap: no network)."""
    seed = make_settings(None).get_int("random_seed")
    return run_tournament(pursuers, evaders, episodes, seed, dict(settings))


@dataclass(frozen=True)
class CommandRun:
    """What a ``zeb`` command printed, and the files it wrote in its empty working folder."""

    output: str  # stdout, then stderr
    status: int
    files: dict[str, bytes]


@functools.cache
def run_command(command: str) -> CommandRun:
    """Run ``command`` (a ``zeb`` command line) in-process, in an empty folder of its own."""
    words = shlex.split(command)
    if words[0] != "zeb":
        raise ValueError(f"not a zeb command: {command!r}")
    stdout, stderr = io.StringIO(), io.StringIO()
    with tempfile.TemporaryDirectory() as folder:
        before = os.getcwd()
        os.chdir(folder)
        try:
            with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
                try:
                    status = zeb_main(words[1:])
                except SystemExit as exit_:
                    status = exit_.code if isinstance(exit_.code, int) else 1
        finally:
            os.chdir(before)
        files = {path.name: path.read_bytes() for path in Path(folder).iterdir() if path.is_file()}
    return CommandRun(stdout.getvalue() + stderr.getvalue(), status, files)
