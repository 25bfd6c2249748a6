"""``zeb eval``: a tournament of pursuers against evaders, printed as matrices.

Every pair plays the same seeds on the batched environment; the matrices give the capture
rate with its 95 % interval, the mean time to capture, the mean fuel spent and the pair's
score. ``--json`` prints the results as JSON instead, ``--csv FILE`` saves one row per pair and
``--plot FILE.png`` a heat map of the capture rates and scores.
"""

from __future__ import annotations

import argparse
import csv
import functools
import json
import sys
from pathlib import Path
from typing import Any

from tqdm import tqdm

from zeb.cli.failures import Interrupted
from zeb.cli.options import (
    add_settings_option,
    check_plot_path,
    check_writable,
    game_spec,
    positive_int,
    seed,
)
from zeb.core.files import atomic_write
from zeb.core.game import Game
from zeb.core.scenarios import DEFAULT_SCENARIO
from zeb.core.sides import EVADER, PURSUER
from zeb.evaluation.ratings import tournament_ratings
from zeb.evaluation.tables import counted
from zeb.evaluation.tournament import PairResult, Tournament, check_names, run_tournament
from zeb.policies import ladder_names
from zeb.viz.heatmap import save_tournament_heat_maps

__all__ = ["add_eval_command", "save_heat_map", "tournament_heading"]


def _names(text: str) -> list[str]:
    names = [name.strip() for name in text.split(",") if name.strip()]
    if not names:
        raise argparse.ArgumentTypeError(f"expected comma-separated names, got {text!r}")
    return names


def add_eval_command(commands: Any) -> None:
    """Add the ``eval`` subcommand to the ``zeb`` parser's ``commands``."""
    parser = commands.add_parser(
        "eval",
        help="play every pursuer against every evader and print the matrices",
        description="Play every pursuer against every evader on the same seeds.",
    )
    pursuers, evaders = ladder_names(PURSUER), ladder_names(EVADER)
    parser.add_argument(
        "--pursuers",
        type=_names,
        default=pursuers,
        metavar="A,B,...",
        help=f"policy or ladder level names (default: {','.join(pursuers)})",
    )
    parser.add_argument(
        "--evaders",
        type=_names,
        default=evaders,
        metavar="X,Y,...",
        help=f"policy or ladder level names (default: {','.join(evaders)})",
    )
    parser.add_argument(
        "--episodes", type=positive_int, default=100, metavar="N", help="per pair (default: 100)"
    )
    parser.add_argument(
        "--seed",
        type=seed,
        metavar="S",
        help="random_seed of the first game; game i uses S + i (default: the setting, 42)",
    )
    add_settings_option(parser)
    parser.add_argument(
        "--ratings",
        action="store_true",
        help="fit one rating per policy, pursuers and evaders on one scale, from the captures",
    )
    parser.add_argument("--json", action="store_true", help="print the results as JSON")
    parser.add_argument("--csv", type=Path, metavar="FILE.csv", help="save one row per pair")
    parser.add_argument("--plot", type=Path, metavar="FILE.png", help="save a heat map")
    parser.set_defaults(handler=functools.partial(_eval, parser=parser))


def _eval(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    try:
        check_names(args.pursuers, args.evaders)
    except (ImportError, ValueError) as error:
        parser.error(str(error))
    if args.plot is not None:
        check_plot_path(parser, args.plot)
    if args.csv is not None:
        check_writable(parser, "--csv", args.csv)
    try:
        game = game_spec(args)
        first_seed = Game(game.game_settings).settings.get_int("random_seed")  # checks them all
    except (ValueError, TypeError) as error:
        parser.error(f"bad settings: {error}")
    total = len(args.pursuers) * len(args.evaders) * args.episodes
    finished: list[PairResult] = []
    progress_bar = tqdm(total=total, desc="zeb eval", unit="episode", file=sys.stderr, disable=None)
    with progress_bar as progress:
        try:
            tournament = run_tournament(
                args.pursuers,
                args.evaders,
                args.episodes,
                first_seed,
                game,
                on_episodes_ended=progress.update,
                on_pair=finished.append,
            )
        except RuntimeError as error:
            # Settings far from any real orbit made the Kepler solver give up.
            parser.error(f"bad settings: {error}")
        except ValueError as error:
            # A policy file that cannot be read, or a policy whose actions were refused.
            parser.error(str(error))
        except KeyboardInterrupt:
            raise Interrupted(
                _save_finished(args.csv, finished, len(args.pursuers) * len(args.evaders))
            ) from None
    if args.csv is not None:
        _write_csv(args.csv, tournament.records())
    if args.plot is not None:
        save_heat_map(args.plot, tournament, args.scenario)
    ratings = tournament_ratings(tournament) if args.ratings else None
    if args.json:
        report = {
            "episodes": args.episodes,
            "random_seed": first_seed,
            "scenario": args.scenario,
            "settings": game.game_settings,
            "pursuers": args.pursuers,
            "evaders": args.evaders,
            "pairs": tournament.records(),
            "ratings": None if ratings is None else ratings.records(),
            "csv": None if args.csv is None else str(args.csv),
            "plot": None if args.plot is None else str(args.plot),
        }
        print(json.dumps(report, indent=2))
    else:
        print(f"{tournament_heading(tournament, args.scenario)}: pursuers down, evaders across\n")
        print(tournament.tables())
        if ratings is not None:
            print(f"\n{ratings.table()}")
        saved = [(label, path) for label, path in (("csv", args.csv), ("plot", args.plot)) if path]
        if saved:
            print()
        for label, path in saved:
            print(f"{label}: {path}")
    return 0


def _write_csv(path: Path, records: list[dict[str, object]]) -> None:
    with atomic_write(path, "w", newline="") as file:
        writer = csv.DictWriter(file, fieldnames=list(records[0]))
        writer.writeheader()
        writer.writerows(records)


def _save_finished(path: Path | None, finished: list[PairResult], pairs: int) -> str:
    """Save the pairs played before an interrupt; what was saved, in words."""
    played = f"{len(finished)} of {pairs} pairs played"
    if path is None or not finished:
        return f"{played}, nothing saved"
    _write_csv(path, [pair.as_dict() for pair in finished])
    return f"{played}, saved in {path}"


def tournament_heading(tournament: Tournament, scenario: str = DEFAULT_SCENARIO) -> str:
    """The games that ``tournament`` played in ``scenario``, as its tables and heat map are
    headed: ``3 episodes per pair, random_seed 42 to 44, scenario contested`` (no scenario
    named for the default one)."""
    first, last = tournament.seed, tournament.seed + tournament.episodes - 1
    seeds = f"{first}" if last == first else f"{first} to {last}"
    named = "" if scenario == DEFAULT_SCENARIO else f", scenario {scenario}"
    return f"{counted(tournament.episodes, 'episode')} per pair, random_seed {seeds}{named}"


def save_heat_map(path: Path, tournament: Tournament, scenario: str = DEFAULT_SCENARIO) -> None:
    """Save the heat map of ``tournament``'s capture rates and scores that ``--plot`` saves,
    each policy labelled as in the tables (``closing (p3)``), headed with
    :func:`tournament_heading`."""
    save_tournament_heat_maps(
        path,
        tournament.pursuer_labels,
        tournament.evader_labels,
        [[pair.capture_rate for pair in row] for row in tournament.pairs],
        [[pair.score for pair in row] for row in tournament.pairs],
        tournament_heading(tournament, scenario),
    )
