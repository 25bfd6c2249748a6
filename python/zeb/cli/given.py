"""Which options a command line gave, and by which spelling: actions that note themselves.

A default cannot tell an option left out from one given its default value, and a command that
refuses options out of place (``zeb train --league`` without ``--backend ray``) must tell them
apart. A parser passed to :func:`note_given_options` takes a ``backend`` keyword in
``add_argument`` too, the backend an option belongs to, which its action keeps.
"""

from __future__ import annotations

import argparse
from typing import Any

__all__ = ["NotedAction", "given_options", "note_given_options"]

_GIVEN = "given_options"


class NotedAction(argparse.Action):
    """An option's action that also notes, in the namespace, the spelling it was given by.

    ``backend`` is the backend the option belongs to, None if it belongs to every one.
    """

    def __init__(self, *args: Any, backend: str | None = None, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.backend = backend

    def __call__(
        self,
        parser: argparse.ArgumentParser,
        namespace: argparse.Namespace,
        values: Any,
        option_string: str | None = None,
    ) -> None:
        super().__call__(parser, namespace, values, option_string)  # type: ignore[safe-super]
        given = dict(getattr(namespace, _GIVEN, None) or {})
        given[option_string or self.dest] = self
        setattr(namespace, _GIVEN, given)


# argparse names the classes of its built-in actions only privately; these are the ones the
# noting actions extend.
_BUILT_IN = {
    "store": argparse._StoreAction,
    "store_true": argparse._StoreTrueAction,
    "append": argparse._AppendAction,
}


def note_given_options(parser: argparse.ArgumentParser) -> None:
    """Make the options added to ``parser`` from now on note the spelling they are given by."""
    for name, action in _BUILT_IN.items():
        noted = type(f"Noted{action.__name__.lstrip('_')}", (NotedAction, action), {})
        parser.register("action", name, noted)
        if name == "store":
            parser.register("action", None, noted)  # what add_argument takes by default
    parser.set_defaults(**{_GIVEN: None})


def given_options(args: argparse.Namespace) -> dict[str, NotedAction]:
    """The options given on the command line, by the spelling used, with their actions."""
    return dict(getattr(args, _GIVEN, None) or {})
