"""What the docs show by running the code: the ladder tournament with its heat map, and the
output of ``zeb`` commands with the files they write; the heat map of any tournament.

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
from zeb.cli.eval import save_heat_map
from zeb.core.scenarios import DEFAULT_SCENARIO
from zeb.core.settings import make_settings
from zeb.evaluation.tournament import Tournament, run_tournament
from zeb.policies import LADDER

LADDER_EPISODES = 100
"""Episodes per pair of the ladder tournament, as ``zeb eval`` plays by default."""


@dataclass(frozen=True)
class LadderRun:
    """The ladder tournament as the docs show it."""

    tournament: Tournament
    seconds: float  # wall time of the games
    heat_map: bytes  # PNG


def heat_map(tournament: Tournament, scenario: str = DEFAULT_SCENARIO) -> bytes:
    """The heat map that ``zeb eval --plot`` saves of ``tournament`` in ``scenario``, as PNG."""
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder, "heat.png")
        save_heat_map(path, tournament, scenario)
        return path.read_bytes()


@functools.cache
def ladder_run() -> LadderRun:
    """Every level of the ladder against every level, ``LADDER_EPISODES`` games per pair from
    the default ``random_seed``: what ``zeb eval --pursuers p1,..,p5 --evaders e1,..,e5``
    plays."""
    seed = make_settings(None).get_int("random_seed")
    pursuers = [pursuer for _, pursuer, _ in LADDER]
    evaders = [evader for _, _, evader in LADDER]
    start = time.perf_counter()
    tournament = run_tournament(pursuers, evaders, LADDER_EPISODES, seed)
    seconds = time.perf_counter() - start
    return LadderRun(tournament, seconds, heat_map(tournament))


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
