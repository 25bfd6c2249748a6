"""Scales between the game's raw units and the normalised forms the environments offer.

Raw observations (12 values per agent, km, km/s, rad) are divided by
:func:`observation_scale`: positions by the base semi-major axis, velocities by the circular
speed at that radius, the opponent's relative position by the initial separation bound
(``capture_distance + dist_init_offset_max``) and the Sun angle by pi. The two reserved entries
(always 0) keep a scale of 1. Normalised actions in [-1, 1] are multiplied by the acting agent's
per-step delta-v maximum (km/s).
"""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBSettings
from zeb.core.orbit import MU_EARTH
from zeb.core.sides import Side, side_of

__all__ = ["action_scale", "observation_scale"]


def observation_scale(settings: ZEBSettings) -> NDArray[np.float64]:
    """Divisors, shape (12,), that bring one agent's raw observation to order one."""
    sma = settings.get_float("sma_base")
    circular_speed = math.sqrt(MU_EARTH / sma)
    separation = settings.get_float("capture_distance") + settings.get_float("dist_init_offset_max")
    return np.array(
        [sma] * 3 + [circular_speed] * 3 + [separation] * 3 + [math.pi, 1.0, 1.0],
        dtype=np.float64,
    )


def action_scale(settings: ZEBSettings, side: Side | str) -> float:
    """The side's largest impulse per step (km/s): a normalised action of length 1.

    ``side`` is a :class:`~zeb.core.sides.Side` or its agent or role name.
    """
    return settings.get_float(side_of(side).max_dv_key)
