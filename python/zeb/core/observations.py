"""Observation kinds: what a learning agent sees of the game after every step.

Every training environment takes ``observation``, one of :data:`OBSERVATIONS`:

**``"game"`` (the default)**:
The game's own 12 values per agent, exactly: own inertial position (km, 0-2) and velocity
(km/s, 3-5), the opponent's position in the agent's local frame (radial, along-track,
cross-track; km, 6-8), the Sun angle (rad, 9) and two reserved zeros (10-11).

**``"full"``**:
18 values: those 12, bit for bit, then what an agent without memory cannot rebuild from
them:

- 12-14: the opponent's relative velocity in the agent's local frame, the rate of entries
  6-8 as seen in that rotating frame (km/s; the ``rho_dot`` of
  :func:`zeb.core.orbit.inertial_to_relative`);
- 15: the agent's own fuel fraction, its fuel left over its budget (``dv_init_red`` or
  ``dv_init_blue``), 1 at the start and 0 when spent;
- 16: the opponent's fuel fraction, the same way;
- 17: the time left fraction, ``(terminal_time - t) / terminal_time``, 1 at the start and 0
  at the time limit.

The opponent's fuel is there although a real spacecraft could not read it off the other
one: both budgets are settings of the game, so they are common knowledge at the start, and
every impulse shows in the relative velocity, from which an observer with memory tracks
the spending (the scripted ``intercept`` pursuer does exactly that). A learner with a
memoryless network cannot; the value gives it what a careful observer would know.

The game computes either kind itself, in C++, within the call that steps it, for the single
game and the batch alike. Scripted policies, which fly the opponent, always read the game's 12
values (:func:`game_values`).
"""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

from zeb.core.native._game import OBSERVATION_SIZES

__all__ = [
    "FULL_OBSERVATION",
    "FUEL_FRACTIONS",
    "GAME_OBSERVATION",
    "OBSERVATIONS",
    "OBSERVATION_SIZES",
    "OWN_POSITION",
    "OWN_VELOCITY",
    "RELATIVE_POSITION",
    "RELATIVE_VELOCITY",
    "SUN_ANGLE",
    "TIME_LEFT",
    "game_values",
    "observation_size",
    "widest_observation",
]

GAME_OBSERVATION, FULL_OBSERVATION = OBSERVATION_SIZES
OBSERVATIONS: tuple[str, ...] = tuple(OBSERVATION_SIZES)
_GAME_SIZE = OBSERVATION_SIZES[GAME_OBSERVATION]
# Where each value sits in a row.
OWN_POSITION = slice(0, 3)  # inertial
OWN_VELOCITY = slice(3, 6)  # inertial
RELATIVE_POSITION = slice(6, 9)  # the opponent's, in the agent's local frame
SUN_ANGLE = 9
RELATIVE_VELOCITY = slice(12, 15)
FUEL_FRACTIONS = slice(15, 17)  # own, the opponent's
TIME_LEFT = 17


def observation_size(kind: str) -> int:
    """The values per agent of observation ``kind``; raises ValueError for another name."""
    if kind not in OBSERVATION_SIZES:
        raise ValueError(f"unknown observation {kind!r} (choose from {', '.join(OBSERVATIONS)})")
    return OBSERVATION_SIZES[kind]


def widest_observation(*kinds: str) -> str:
    """The kind whose values hold those of every one of ``kinds``: the full one if any of them
    is, else the game's (whose 12 values lead the full 18)."""
    return FULL_OBSERVATION if FULL_OBSERVATION in kinds else GAME_OBSERVATION


def game_values(raw: NDArray[np.float64]) -> NDArray[np.float64]:
    """The game's own 12 values of raw observations of either kind: the first 12 (a view)."""
    return raw[..., :_GAME_SIZE]
