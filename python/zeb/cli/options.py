"""What every ``zeb`` command shares: one-line errors, argument types and output-path checks."""

from __future__ import annotations

import argparse
import math
from pathlib import Path
from typing import Callable, NoReturn

from zeb.core.game_spec import GameSpec
from zeb.core.rules import GAME_RULES
from zeb.core.scenarios import DEFAULT_SCENARIO, SCENARIOS, get_scenario
from zeb.core.settings import SettingValue, parse_setting
from zeb.core.sides import Side
from zeb.policies import SAVED_POLICY_SUFFIXES, TRAINED_POLICY, check_policy_name, policy_names

__all__ = [
    "Parser",
    "add_settings_option",
    "game_spec",
    "setting",
    "check_plot_path",
    "check_writable",
    "non_negative_float",
    "policy_name",
    "positive_int",
    "seed",
]


class Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line, without the usage block."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message}\n")


def positive_int(text: str) -> int:
    """A whole number of at least 1."""
    return _whole_number(text, 1, "a positive whole number")


def non_negative_int(text: str) -> int:
    """A whole number of at least 0."""
    return _whole_number(text, 0, "a whole number of at least 0")


def _whole_number(text: str, least: int, kind: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = least - 1
    if value < least:
        raise argparse.ArgumentTypeError(f"expected {kind}, got {text!r}")
    return value


def non_negative_float(text: str) -> float:
    """A finite number of at least 0."""
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not (math.isfinite(value) and value >= 0.0):
        raise argparse.ArgumentTypeError(f"expected a finite number >= 0, got {text!r}")
    return value


def setting(text: str) -> tuple[str, SettingValue]:
    """A ``--set`` argument, ``KEY=VALUE``, as the key and its parsed value."""
    key, equals, value = text.partition("=")
    if not equals:
        raise argparse.ArgumentTypeError(f"expected KEY=VALUE, got {text!r}")
    try:
        return key, parse_setting(key, value)
    except (ValueError, TypeError) as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _scenario(text: str) -> str:
    try:
        return get_scenario(text).name
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def add_settings_option(parser: argparse.ArgumentParser) -> None:
    """``--scenario NAME`` into ``args.scenario`` and ``--set KEY=VALUE``, repeatable, into
    ``args.settings`` as (key, value) pairs; :func:`game_settings` joins them."""
    parser.add_argument(
        "--scenario",
        type=_scenario,
        default=DEFAULT_SCENARIO,
        metavar="NAME",
        help="a preset of settings, which --set changes: "
        + ", ".join(f"{scenario.name} ({scenario.description})" for scenario in SCENARIOS)
        + f"; default: {DEFAULT_SCENARIO}",
    )
    parser.add_argument(
        "--set",
        dest="settings",
        type=setting,
        action="append",
        default=[],
        metavar="KEY=VALUE",
        help="change a setting, e.g. --set capture_distance=2 (repeatable)",
    )


def game_spec(args: argparse.Namespace) -> GameSpec:
    """The game played, under the game's own rules: ``--scenario`` with every ``--set`` on top,
    and ``--seed`` as its ``random_seed`` when given. Raises ValueError or TypeError for
    settings the game refuses."""
    settings = dict(args.settings)
    if args.seed is not None:
        settings["random_seed"] = args.seed
    return GameSpec(args.scenario, settings, GAME_RULES)


def seed(text: str) -> int:
    """A ``random_seed``: a signed 32-bit integer."""
    try:
        return int(parse_setting("random_seed", text))
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def policy_name(side: Side) -> Callable[[str], str]:
    """An option type taking a policy name of ``side``, a ladder level or a saved policy's path."""
    names = policy_names(side)

    def checked(text: str) -> str:
        try:
            check_policy_name(text, side)
        except ValueError:
            raise argparse.ArgumentTypeError(
                f"expected one of {', '.join(names)}, {TRAINED_POLICY} "
                f"or a saved policy PATH{'|PATH'.join(SAVED_POLICY_SUFFIXES)}, "
                f"got {text!r}"
            ) from None
        return text

    return checked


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


def check_plot_path(parser: argparse.ArgumentParser, path: Path) -> None:
    """Exit through ``parser.error`` unless Matplotlib can save a picture at ``path``."""
    from matplotlib.backend_bases import FigureCanvasBase

    formats = FigureCanvasBase.get_supported_filetypes()
    if path.suffix[1:].lower() not in formats:
        parser.error(
            f"--plot: unsupported file type {path.suffix or path.name!r} "
            f"(use one of {', '.join('.' + name for name in sorted(formats))})"
        )
    check_writable(parser, "--plot", path)
