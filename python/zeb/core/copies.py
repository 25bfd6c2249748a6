"""What every zeb game and environment shares for snapshots: copies that do not share a game.

Games and environments pickle through their ``__getstate__``/``__setstate__`` (the games'
snapshots are taken and restored in C++). A shallow copy of an object that owns a game would
share that game with the original, so that stepping one would move the other; ``copy.copy`` of
these objects is therefore a full, independent copy, like ``copy.deepcopy``.
"""

from __future__ import annotations

import copy
from typing import TypeVar

__all__ = ["IndependentCopies"]

_Self = TypeVar("_Self", bound="IndependentCopies")


class IndependentCopies:
    """Mixin: ``copy.copy(x)`` is ``copy.deepcopy(x)``, so a copy never shares the game."""

    def __copy__(self: _Self) -> _Self:
        return copy.deepcopy(self)
