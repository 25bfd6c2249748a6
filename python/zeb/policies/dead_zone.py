"""The dead zone of a policy: commands too short to mean thrust are flown as exactly zero.

A network's mean action is almost never exactly 0, so a learned policy that means to coast
still burns a little fuel at every step, where a scripted one coasts exactly. A dead zone of
``fraction`` makes every normalised action shorter than ``fraction`` (of the side's largest
impulse per step, the normalised length 1) exactly zero. A policy file records it
(:mod:`zeb.policies.manifest`, :mod:`zeb.policies.npz_file`); :func:`apply_dead_zone` is the
one rule that every player of a policy applies, the NumPy
:class:`~zeb.policies.npz_file.MLPPolicy` and the SB3 adapter that PPO trains through, so what
PPO trains on is what the saved file flies.
"""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import NDArray

__all__ = ["NO_DEAD_ZONE", "apply_dead_zone", "check_dead_zone"]

NO_DEAD_ZONE = 0.0
"""No dead zone: every action is flown as commanded."""


def check_dead_zone(value: object) -> float:
    """``value`` as a float if it is a finite number in [0, 1); else ValueError, in one line."""
    number = value.item() if isinstance(value, np.generic) else value
    if (
        isinstance(number, bool)
        or not isinstance(number, (int, float))
        or not math.isfinite(number)
        or not 0.0 <= number < 1.0
    ):
        raise ValueError(f"'dead_zone' must be a number in [0, 1), got {value!r}")
    return float(number)


def apply_dead_zone(actions: NDArray[np.floating], fraction: float) -> NDArray[np.floating]:
    """The normalised ``actions``, (3,) or (N, 3), with each one shorter than ``fraction`` set to
    exactly 0; the others, and every action when ``fraction`` is 0, as they were."""
    if fraction == NO_DEAD_ZONE:
        return actions
    short = np.linalg.norm(actions, axis=-1, keepdims=True) < fraction
    return np.where(short, np.zeros_like(actions), actions)
