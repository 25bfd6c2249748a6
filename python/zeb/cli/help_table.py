"""The options of a ``zeb`` subcommand as data: each option's spellings, value, default and help,
read from the command's own parser (:func:`zeb.cli.command.parser`), for tables such as the
docs' command reference."""

from __future__ import annotations

import argparse
from dataclasses import dataclass

from zeb.cli.command import parser

__all__ = ["OptionRow", "command_options"]


@dataclass(frozen=True)
class OptionRow:
    """One option of a subcommand, as its help shows it."""

    spellings: tuple[str, ...]  # ("-n", "--episodes")
    metavar: str | None  # the value's name as the help shows it; None for a flag
    default: object
    help: str  # as the help shows it, its defaults filled in
    group: str | None  # the title of its named group; None in the subcommand's own options

    @property
    def invocation(self) -> str:
        """The spellings and the value, as the help's list of options shows them:
        ``-n, --episodes N``."""
        spellings = ", ".join(self.spellings)
        return spellings if self.metavar is None else f"{spellings} {self.metavar}"


def _metavar(action: argparse.Action) -> str | None:
    # What argparse's help shows for an option's value.
    if action.nargs == 0:
        return None
    if action.metavar is not None:
        return str(action.metavar)
    if action.choices is not None:
        return "{" + ",".join(map(str, action.choices)) + "}"
    return action.dest.upper()


def command_options(name: str) -> list[OptionRow]:
    """The options of ``zeb NAME`` in the order of its help, named groups after the others
    as the help has them; hidden options and ``--help`` left out.

    Raises ValueError for a name that is no subcommand, naming the subcommands.
    """
    # argparse has no public way to list a parser's subcommands, groups and options, nor to
    # fill in a help's %(default)s: this is the one place that reads its private ``_actions``,
    # ``_action_groups`` and ``_group_actions``, calls ``_get_formatter`` and ``_expand_help``,
    # and names its classes ``_SubParsersAction`` and ``_HelpAction``.
    (commands,) = [
        action for action in parser()._actions if isinstance(action, argparse._SubParsersAction)
    ]
    if name not in commands.choices:
        raise ValueError(f"no subcommand {name!r} (there are {', '.join(commands.choices)})")
    rows = []
    command = commands.choices[name]
    formatter = command._get_formatter()
    for group in command._action_groups:
        title = None if group.title in ("options", "optional arguments") else group.title
        rows += [
            OptionRow(tuple(action.option_strings), _metavar(action), action.default,
                      formatter._expand_help(action) if action.help else "", title)
            for action in group._group_actions
            if action.help != argparse.SUPPRESS and not isinstance(action, argparse._HelpAction)
        ]  # fmt: skip
    return rows
