"""Scales between the game's raw units and the normalised forms the environments offer.

Raw observations (km, km/s, rad; :mod:`zeb.core.observations`) are divided by
:func:`observation_scale`: positions by the base semi-major axis, velocities by the circular
speed at that radius, the opponent's relative position by the initial separation bound
``D = capture_distance + dist_init_offset_max`` and the Sun angle by pi. The two reserved
entries (always 0) keep a scale of 1. The full observation's relative velocity is divided by
the sum of both sides' per-step delta-v maxima (0.02 km/s by default), the most that one step's
impulses can change it. In that unit the pursuer's components, over whole episodes of the
scripted pursuers against a passive evader, have medians of 0.15 to 0.55 and 90th percentiles
of 1.4 to 3.2. (The frame's own rate at ``D``, the base orbit's mean motion times ``D``, is
0.0018 km/s by default: ten times smaller, too small a unit once anyone thrusts.) Its
fractions (fuel left, time left) are in [0, 1] already and keep a scale of 1. Normalised
actions in [-1, 1] are multiplied by the acting agent's per-step delta-v maximum (km/s).
"""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBSettings
from zeb.core.observations import (
    FULL_OBSERVATION,
    GAME_OBSERVATION,
    OWN_POSITION,
    OWN_VELOCITY,
    RELATIVE_POSITION,
    RELATIVE_VELOCITY,
    SUN_ANGLE,
    observation_size,
)
from zeb.core.orbit import MU_EARTH
from zeb.core.sides import SIDES, Side, side_of

__all__ = ["action_scale", "observation_scale"]


def observation_scale(settings: ZEBSettings, kind: str = GAME_OBSERVATION) -> NDArray[np.float64]:
    """Divisors, shape (K,), that bring one agent's raw observation of ``kind`` to order one.

    Raises ValueError for an unknown kind.
    """
    scale = np.ones(observation_size(kind))  # refuses an unknown kind
    sma = settings.get_float("sma_base")
    scale[OWN_POSITION] = sma
    scale[OWN_VELOCITY] = math.sqrt(MU_EARTH / sma)  # the circular speed
    scale[RELATIVE_POSITION] = settings.get_float("capture_distance") + settings.get_float(
        "dist_init_offset_max"
    )
    scale[SUN_ANGLE] = math.pi
    if kind == FULL_OBSERVATION:
        scale[RELATIVE_VELOCITY] = sum(settings.get_float(side.max_dv_key) for side in SIDES)
    return scale


def action_scale(settings: ZEBSettings, side: Side | str) -> float:
    """The side's largest impulse per step (km/s): a normalised action of length 1.

    ``side`` is a :class:`~zeb.core.sides.Side` or its agent or role name.
    """
    return settings.get_float(side_of(side).max_dv_key)
