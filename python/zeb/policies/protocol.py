"""The one protocol every policy follows, and the adapter that makes a plain function one.

A :class:`Policy` flies one side of the game (or either):

- called with raw observations of the kind it declares (:attr:`Policy.observation`, one of
  :mod:`zeb.core.observations`), one row ``(K,)`` or a batch ``(N, K)`` of N games, it returns
  raw delta-v ``(3,)`` or ``(N, 3)`` in km/s along its own local axes (radial, along-track,
  cross-track). The game limits the impulse to the per-step maximum and the fuel left, keeping
  its direction;
- :meth:`Policy.reset` starts new episodes: ``rows=None`` forgets everything (and restarts its
  draws from ``seed`` when one is given), a sequence of row indices forgets only those games,
  which start anew in a batch;
- :attr:`Policy.side` is the side it flies, None when it flies either.

Every policy zeb makes is one: the scripted baselines, the ladder's levels, ``.npz`` and
``.zip`` files, mixtures and the league's snapshots. Wherever a policy is taken, a plain
function ``observations -> delta_v`` is taken too and adapted by :func:`as_policy`: it reads the
game's 12 values unless it has an ``observation`` attribute, and its ``reset``, if it has one,
is called as the protocol's.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, Callable, Protocol, Union, runtime_checkable

import numpy as np
from numpy.typing import NDArray

from zeb.core.observations import GAME_OBSERVATION, observation_size
from zeb.core.sides import Side, side_of

__all__ = ["FunctionPolicy", "Policy", "Rows", "Seed", "as_policy"]

Seed = Union[int, Sequence[int], np.random.SeedSequence, None]
Rows = Union[Sequence[int], NDArray[np.integer], None]


@runtime_checkable
class Policy(Protocol):
    """What every policy is: see the module's text."""

    side: Side | None
    """The side it flies; None for either."""
    observation: str
    """The observation kind it reads (:mod:`zeb.core.observations`)."""

    def __call__(self, observations: NDArray[np.float64]) -> NDArray[np.float64]:
        """Raw delta-v (3,) or (N, 3), km/s, for raw observations (K,) or (N, K)."""
        ...

    def reset(self, seed: Seed = None, rows: Rows = None) -> None:
        """Start new episodes: of every game (``rows=None``, reseeded by ``seed`` if given),
        or of the games ``rows`` only."""
        ...


class FunctionPolicy:
    """A plain function ``observations -> delta_v`` as a :class:`Policy` flying ``side``.

    It reads the function's ``observation`` attribute if it has one (else the game's 12
    values), and its ``reset`` is the function's own if it has one. Raises ValueError for an
    unknown observation kind and TypeError for an object that is not callable.
    """

    def __init__(self, function: Callable[..., Any], side: Side | str | None = None) -> None:
        if not callable(function):
            raise TypeError(f"a policy must be callable, got {type(function).__name__}")
        self.function = function
        self.side = None if side is None else side_of(side)
        self.observation = str(getattr(function, "observation", GAME_OBSERVATION))
        observation_size(self.observation)  # refuses an unknown kind

    def __call__(self, observations: NDArray[np.float64]) -> NDArray[np.float64]:
        return self.function(observations)

    def reset(self, seed: Seed = None, rows: Rows = None) -> None:
        reset = getattr(self.function, "reset", None)
        if reset is None:
            return
        # Only the arguments given: a function's own reset may take fewer.
        if rows is not None:
            reset(rows=rows)
        elif seed is None:
            reset()
        else:
            reset(seed=seed)


def as_policy(policy: Policy | Callable[..., Any], side: Side | str | None = None) -> Policy:
    """``policy`` itself if it follows the :class:`Policy` protocol, else a
    :class:`FunctionPolicy` of it flying ``side``."""
    if isinstance(policy, Policy):
        return policy
    return FunctionPolicy(policy, side)
