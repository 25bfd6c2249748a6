"""``zeb settings``: every setting with its type, default, unit and meaning."""

from __future__ import annotations

import argparse
from typing import Any

from zeb.core.settings_table import settings_json, settings_text

__all__ = ["add_settings_command"]


def add_settings_command(commands: Any) -> None:
    """Add the ``settings`` subcommand to the ``zeb`` parser's ``commands``."""
    listing = commands.add_parser(
        "settings",
        help="list every setting with its type, default, unit and meaning",
        description="List every setting with its type, default, unit and meaning.",
    )
    listing.add_argument("--json", action="store_true", help="print the list as JSON")
    listing.set_defaults(handler=_settings)


def _settings(args: argparse.Namespace) -> int:
    print(settings_json() if args.json else settings_text())
    return 0
