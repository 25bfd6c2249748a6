"""The ``zeb`` command."""

from zeb.cli.command import main

__all__ = ["main"]
