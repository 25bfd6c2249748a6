"""The ``zeb`` command: its parser and entry point, one subcommand per module of this package.

``zeb run`` plays episodes (:mod:`zeb.cli.run`), ``zeb eval`` a tournament
(:mod:`zeb.cli.eval`), ``zeb train`` trains (:mod:`zeb.cli.train`) and ``zeb settings`` lists
the settings (:mod:`zeb.cli.settings`). A bad option, setting or output path prints one line on
stderr and exits with status 2 before any episode is played; every other way a command ends
early is one line too (:mod:`zeb.cli.failures`).
"""

from __future__ import annotations

from collections.abc import Sequence

from _zeb_py import __version__
from zeb.cli.eval import add_eval_command
from zeb.cli.failures import finish
from zeb.cli.options import Parser
from zeb.cli.run import add_run_command
from zeb.cli.settings import add_settings_command
from zeb.cli.train import add_train_command

__all__ = ["main", "parser"]


def parser() -> Parser:
    """The ``zeb`` command's argument parser."""
    command = Parser(prog="zeb", description="Orbital pursuit-evasion game for RL.")
    command.add_argument("--version", action="version", version=f"zeb {__version__}")
    commands = command.add_subparsers(dest="command", metavar="COMMAND", required=True)
    add_run_command(commands)
    add_eval_command(commands)
    add_settings_command(commands)
    add_train_command(commands)
    return command


def main(argv: Sequence[str] | None = None) -> int:
    """Run the ``zeb`` command with ``argv`` (default: the process's arguments); the exit status."""
    prog = ["zeb"]  # named once the subcommand is known

    def run() -> int:
        args = parser().parse_args(argv)
        prog[0] = f"zeb {args.command}"
        return args.handler(args)

    return finish(lambda: prog[0], run)
