"""The ``zeb`` command: play episodes of the game with the baseline policies, list the settings.

``zeb run`` plays ``--episodes`` consecutive episodes of one seed's sequence with a progress bar
on stderr (only when stderr is a terminal), then prints a summary table (or JSON with
``--json``) on stdout; ``--plot FILE.png`` saves a figure of the first episode and
``--video FILE.mp4|FILE.gif`` its replay. ``zeb eval`` plays a tournament (see
:mod:`zeb.eval_command`). ``zeb settings`` lists every setting with its type, default, unit and
meaning. A bad option, setting or output path prints one line on stderr and exits with status 2
before any episode is played.
"""

from __future__ import annotations

import argparse
import functools
import json
import sys
from collections.abc import Sequence
from pathlib import Path
from typing import Callable, NoReturn

from tqdm import tqdm

import zeb
from zeb.eval_command import add_eval_command
from zeb.game import Game
from zeb.policies import (
    EVADER_POLICIES,
    PURSUER_POLICIES,
    SAVED_POLICY_SUFFIXES,
    TRAINED_POLICY,
    make_policy,
)
from zeb.runner import EpisodeResult, Summary, play_episode
from zeb.settings import SettingValue, parse_setting
from zeb.settings_table import settings_json, settings_text
from zeb.video import video_path_problem

__all__ = ["check_writable", "main", "summary_text"]


class _Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line, without the usage block."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message}\n")


def _positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a positive whole number, got {text!r}")
    return value


def _setting(text: str) -> tuple[str, SettingValue]:
    key, equals, value = text.partition("=")
    if not equals:
        raise argparse.ArgumentTypeError(f"expected KEY=VALUE, got {text!r}")
    try:
        return key, parse_setting(key, value)
    except (ValueError, TypeError) as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _add_settings_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--set",
        dest="settings",
        type=_setting,
        action="append",
        default=[],
        metavar="KEY=VALUE",
        help="change a setting, e.g. --set capture_distance=2 (repeatable)",
    )


def _seed(text: str) -> int:
    try:
        return int(parse_setting("random_seed", text))
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _policy_name(names: tuple[str, ...]) -> Callable[[str], str]:
    """An option type taking one of ``names`` or the path of a saved policy (.zip or .npz)."""

    def checked(text: str) -> str:
        if text in names or text == TRAINED_POLICY or text.endswith(SAVED_POLICY_SUFFIXES):
            return text
        raise argparse.ArgumentTypeError(
            f"expected one of {', '.join(names)}, {TRAINED_POLICY} "
            f"or a saved policy PATH{'|PATH'.join(SAVED_POLICY_SUFFIXES)}, "
            f"got {text!r}"
        )

    return checked


def _parser() -> _Parser:
    parser = _Parser(prog="zeb", description="Orbital pursuit-evasion game for RL.")
    parser.add_argument("--version", action="version", version=f"zeb {zeb.__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    run = commands.add_parser(
        "run",
        help="play episodes with baseline policies and summarise them",
        description="Play episodes of the game with baseline policies and summarise them.",
    )
    run.add_argument(
        "--episodes", type=_positive_int, default=20, metavar="N", help="(default: 20)"
    )
    run.add_argument(
        "--pursuer",
        type=_policy_name(PURSUER_POLICIES),
        default="closing",
        metavar="NAME|PATH",
        help=f"{', '.join(PURSUER_POLICIES)}, {TRAINED_POLICY} (trained, shipped) or a policy "
        "saved by zeb train (default: closing)",
    )
    run.add_argument(
        "--evader",
        type=_policy_name(EVADER_POLICIES),
        default="passive",
        metavar="NAME|PATH",
        help=f"{', '.join(EVADER_POLICIES)}, {TRAINED_POLICY} (trained, shipped) or a policy "
        "saved by zeb train (default: passive)",
    )
    run.add_argument(
        "--seed",
        type=_seed,
        metavar="N",
        help="random_seed of the game, a signed 32-bit integer (default: the setting, 42); "
        "overrides --set random_seed",
    )
    _add_settings_option(run)
    run.add_argument("--plot", type=Path, metavar="FILE.png", help="save the first episode's plot")
    run.add_argument(
        "--video", type=Path, metavar="FILE.mp4|FILE.gif", help="save the first episode's replay"
    )
    run.add_argument("--json", action="store_true", help="print the summary as JSON")
    run.set_defaults(handler=functools.partial(_run, parser=run))
    add_eval_command(commands, _positive_int, _add_settings_option, _seed)
    listing = commands.add_parser(
        "settings",
        help="list every setting with its type, default, unit and meaning",
        description="List every setting with its type, default, unit and meaning.",
    )
    listing.add_argument("--json", action="store_true", help="print the list as JSON")
    listing.set_defaults(handler=_settings)
    from zeb.train_command import add_train_command

    add_train_command(commands)
    return parser


def _settings(args: argparse.Namespace) -> int:
    print(settings_json() if args.json else settings_text())
    return 0


def _check_plot_path(parser: _Parser, path: Path) -> None:
    from matplotlib.backend_bases import FigureCanvasBase

    formats = FigureCanvasBase.get_supported_filetypes()
    if path.suffix[1:].lower() not in formats:
        parser.error(
            f"--plot: unsupported file type {path.suffix or path.name!r} "
            f"(use one of {', '.join('.' + name for name in sorted(formats))})"
        )
    check_writable(parser, "--plot", path)


def check_writable(parser: argparse.ArgumentParser, option: str, path: Path) -> None:
    """Exit through ``parser.error`` unless a file can be written at ``path``.

    The check opens the file for appending, so it leaves an existing file as it was and removes
    one it had to create.
    """
    if not path.parent.is_dir():
        parser.error(f"{option}: directory {str(path.parent)!r} does not exist")
    if path.is_dir():
        parser.error(f"{option}: {str(path)!r} is a directory")
    existed = path.exists()
    try:
        with path.open("ab"):
            pass
    except OSError as error:
        parser.error(f"{option}: cannot write {str(path)!r}: {error.strerror}")
    if not existed:
        path.unlink()


def _outcome_text(result: EpisodeResult) -> str:
    return f"{result.outcome} at {result.time:.0f} s"


def _run(args: argparse.Namespace, parser: _Parser) -> int:
    settings = dict(args.settings)
    if args.seed is not None:
        settings["random_seed"] = args.seed
    if args.plot is not None:
        _check_plot_path(parser, args.plot)
    if args.video is not None:
        problem = video_path_problem(args.video)
        if problem is not None:
            parser.error(f"--video: {problem}")
        check_writable(parser, "--video", args.video)
    try:
        game = Game(settings, record_track=True)
    except (ValueError, TypeError) as error:
        parser.error(f"bad settings: {error}")
    seed = game.settings.get_int("random_seed")
    # The random policies draw from their own generators, seeded from the game's seed.
    try:
        evader = make_policy(args.evader, "blue_sat", game.settings, seed=[seed % 2**32, 0])
        pursuer = make_policy(args.pursuer, "red_sat", game.settings, seed=[seed % 2**32, 1])
    except (ImportError, ValueError) as error:
        parser.error(str(error))

    results: list[EpisodeResult] = []
    # disable=None: no bar when stderr is not a terminal, so logs get no carriage-return frames.
    episodes = tqdm(
        range(args.episodes), desc="zeb run", unit="episode", file=sys.stderr, disable=None
    )
    for number in episodes:
        try:
            results.append(play_episode(game, pursuer, evader))
        except (RuntimeError, ValueError) as error:
            # Settings far from any real orbit can make the Kepler solver give up mid-run.
            episodes.close()
            parser.error(f"episode {number + 1}: {error}")
        if len(results) == 1 and (args.plot is not None or args.video is not None):
            title = (
                f"episode 1 of seed {seed}: pursuer {args.pursuer} vs evader {args.evader}, "
                f"{_outcome_text(results[0])}"
            )
            if args.plot is not None:
                from zeb.render import save_episode_plot

                save_episode_plot(args.plot, game.track, game.capture_distance, title)
            if args.video is not None:
                from zeb.video import save_episode_video

                save_episode_video(args.video, game.track, game.capture_distance, title)

    summary = Summary.of(results)
    if args.json:
        report = {
            "pursuer": args.pursuer,
            "evader": args.evader,
            "random_seed": seed,
            "settings": settings,
            **summary.as_dict(),
            "plot": None if args.plot is None else str(args.plot),
            "video": None if args.video is None else str(args.video),
        }
        print(json.dumps(report, indent=2))
    else:
        print(summary_text(summary, args.pursuer, args.evader, seed))
        if args.plot is not None:
            print(f"plot of episode 1 ({_outcome_text(results[0])}): {args.plot}")
        if args.video is not None:
            print(f"replay of episode 1 ({_outcome_text(results[0])}): {args.video}")
    return 0


def summary_text(summary: Summary, pursuer: str, evader: str, seed: int) -> str:
    """The summary of ``zeb run``: a heading line and the table."""
    heading = f"{summary.episodes} episodes, pursuer {pursuer}, evader {evader}, random_seed {seed}"
    return f"{heading}\n{summary.table()}"


def main(argv: Sequence[str] | None = None) -> int:
    """Run the ``zeb`` command with ``argv`` (default: the process's arguments); the exit status."""
    args = _parser().parse_args(argv)
    return args.handler(args)
