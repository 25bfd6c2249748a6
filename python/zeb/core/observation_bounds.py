"""Finite bounds of the raw observations, from what the fuel budgets and the time limit allow.

Each satellite starts on the base orbit (``ecc_base`` e, semi-major axis within
``sma_perturb_max`` of ``sma_base``), the pursuer within ``D = capture_distance +
dist_init_offset_max`` of arc from the evader, and changes its velocity by at most its budget
``B`` (``dv_init_blue`` or ``dv_init_red``) in all before ``terminal_time`` T ends the episode.
Two arguments bound where that can take it; each entry takes the tighter one.

**Within the time limit.** Gravity's gradient has norm at most ``L = 2 mu / r**3`` at radius r.
A satellite's distance from the orbit it would have flown without thrust obeys
``u'' <= L u`` with velocity jumps of ``B`` in all, so it stays below ``B/w sinh(w T)``, and its
velocity's departure below ``B cosh(w T)``, with ``w = sqrt(L)`` at the lowest radius reached
(the start orbits' periapsis less that distance, found as a pair of values that bounds itself).
The two satellites' separation obeys the same law from its start, at most ``2 p (1 + e)`` plus
the arc ``D`` (stretched by the ellipse), with a start relative speed from the orbits' speeds,
and velocity jumps of both budgets: ``rho0 cosh(w T) + (rho_dot0 + B_red + B_blue)/w sinh(w T)``.

**By energy and angular momentum.** Between impulses both stay fixed; an impulse of length s at
speed v and radius r raises the energy by at most ``v s + s**2/2`` and changes the angular
momentum by at most ``r s``. With speed at most V and radius at most R every orbit flown has
energy at most ``e0 + V B + B**2/2`` and angular momentum at least ``h0 - R B``, and such orbits
stay between the apsides of the orbit with those two values; a pair (R, V) that bounds itself so
bounds every orbit a budget can reach, whatever the time limit.

The observation's entries follow (the reserved ones, always 0, within -1 and 1): positions
within R, velocities within V, the opponent's relative position within the separation, and its
relative velocity in the rotating frame within the relative speed plus the frame's rate (at
most ``V / r_min``) times the separation. Where neither argument holds (a budget that could
make an orbit escape, within a time limit too long for the first), those entries stay
unbounded.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Callable

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBSettings
from zeb.core.observations import (
    FUEL_FRACTIONS,
    OWN_POSITION,
    OWN_VELOCITY,
    RELATIVE_POSITION,
    RELATIVE_VELOCITY,
    SUN_ANGLE,
    TIME_LEFT,
    observation_size,
)
from zeb.core.orbit import MU_EARTH
from zeb.core.sides import SIDES, Side, side_of

__all__ = ["Reach", "observation_bounds", "satellite_reach", "separation_reach"]

_ITERATIONS = 200
# Room for the rounding of the propagation, far above its drift over an episode.
_MARGIN = 1e-6


@dataclass(frozen=True)
class Reach:
    """How far a satellite, or the two apart, can get: the least radius (km) and the most
    radius or distance (km) and speed (km/s)."""

    r_min: float
    r_max: float
    v_max: float

    def tighter(self, other: Reach) -> Reach:
        """The bounds that both hold."""
        return Reach(
            max(self.r_min, other.r_min),
            min(self.r_max, other.r_max),
            min(self.v_max, other.v_max),
        )


UNBOUNDED = Reach(0.0, math.inf, math.inf)


@dataclass(frozen=True)
class _Start:
    """What the settings say of the start orbits and the episode."""

    mu: float
    ecc: float
    r_peri: float  # the lowest periapsis of a start orbit
    r_apo: float  # the highest apoapsis
    p_min: float  # the least semi-latus rectum
    p_max: float
    energy: float  # the largest specific energy of a start orbit
    momentum: float  # the least angular momentum
    arc: float  # the largest start separation along the orbit, km
    duration: float  # s

    @classmethod
    def of(cls, settings: ZEBSettings) -> _Start:
        sma, ecc = settings.get_float("sma_base"), settings.get_float("ecc_base")
        perturb = settings.get_float("sma_perturb_max")
        low, high = sma - perturb, sma + perturb
        return cls(
            mu=MU_EARTH,
            ecc=ecc,
            r_peri=low * (1.0 - ecc),
            r_apo=high * (1.0 + ecc),
            p_min=low * (1.0 - ecc**2),
            p_max=high * (1.0 - ecc**2),
            energy=-MU_EARTH / (2.0 * high),
            momentum=math.sqrt(MU_EARTH * low * (1.0 - ecc**2)),
            arc=settings.get_float("capture_distance") + settings.get_float("dist_init_offset_max"),
            duration=settings.get_float("terminal_time"),
        )

    @property
    def v_max(self) -> float:
        """The highest speed on a start orbit, at its periapsis."""
        return math.sqrt(self.mu / self.p_min) * (1.0 + self.ecc)


def _self_bounding(step: Callable[[float], float | None]) -> float | None:
    """The least x >= 0 (give or take the margin) with ``step(x) <= x``; None if there is
    none (``step`` gives None, or the iteration does not settle)."""
    x = 0.0
    for _ in range(_ITERATIONS):
        nxt = step(x)
        if nxt is None or not math.isfinite(nxt):
            return None
        if nxt <= x:
            return x
        x = nxt * (1.0 + _MARGIN)
    return None


def _gradient_rate(start: _Start, lowest: float) -> float | None:
    """``w`` at the lowest radius reached, None if that reaches the centre."""
    return math.sqrt(2.0 * start.mu / lowest**3) if lowest > 0.0 else None


def _within_time(start: _Start, budget: float) -> Reach:
    """A satellite's reach before the time limit: its unthrusted orbit's, widened."""
    duration = start.duration

    def drift(distance: float) -> float | None:
        rate = _gradient_rate(start, start.r_peri - distance)
        return None if rate is None else budget / rate * math.sinh(rate * duration)

    distance = _self_bounding(drift)
    if distance is None:
        return UNBOUNDED
    rate = _gradient_rate(start, start.r_peri - distance)
    assert rate is not None  # the self-bounding distance keeps above the centre
    return Reach(
        start.r_peri - distance,
        start.r_apo + distance,
        start.v_max + budget * math.cosh(rate * duration),
    )


def _apsides(start: _Start, energy: float, momentum: float) -> Reach | None:
    """The radii and speed of orbits with energy at most ``energy`` and angular momentum at
    least ``momentum``; None where such orbits are not bounded."""
    if energy >= 0.0 or momentum <= 0.0:
        return None
    root = math.sqrt(max(start.mu**2 + 2.0 * energy * momentum**2, 0.0))
    r_min = momentum**2 / (start.mu + root)
    return Reach(
        r_min,
        (start.mu + root) / (-2.0 * energy),
        math.sqrt(2.0 * (energy + start.mu / r_min)),
    )


def _by_energy(start: _Start, budget: float) -> Reach:
    """A satellite's reach whatever the time limit, from its energy and angular momentum."""
    reach = _apsides(start, start.energy, start.momentum)
    for _ in range(_ITERATIONS):
        if reach is None:
            return UNBOUNDED
        widened = _apsides(
            start,
            start.energy + reach.v_max * budget + budget**2 / 2.0,
            start.momentum - reach.r_max * budget,
        )
        if widened is None:
            return UNBOUNDED
        if widened.tighter(reach) == widened:
            return reach  # bounds itself: no sequence of impulses leaves it
        grow = 1.0 + _MARGIN
        reach = Reach(widened.r_min / grow, widened.r_max * grow, widened.v_max * grow)
    return UNBOUNDED


def satellite_reach(settings: ZEBSettings, side: Side | str) -> Reach:
    """The least and most radius and the most speed of ``side``'s satellite in a game with
    ``settings``: :data:`UNBOUNDED` where nothing bounds them."""
    start, budget = _Start.of(settings), settings.get_float(side_of(side).budget_key)
    return _within_time(start, budget).tighter(_by_energy(start, budget))


def separation_reach(settings: ZEBSettings, satellites: Sequence[Reach]) -> Reach:
    """The most distance between the two satellites (``r_max``) and the most speed of one
    relative to the other (``v_max``, inertial), given both ``satellites``' reaches
    (:func:`satellite_reach`): the tighter of the bound within the time limit and their sums."""
    start = _Start.of(settings)
    budgets = sum(settings.get_float(side.budget_key) for side in SIDES)
    summed = Reach(
        0.0,
        sum(satellite.r_max for satellite in satellites),
        sum(satellite.v_max for satellite in satellites),
    )
    lowest = min(satellite.r_min for satellite in satellites)
    spread = (1.0 + start.ecc) * math.sqrt(1.0 + (start.ecc / (1.0 - start.ecc)) ** 2)
    # At the start: the orbits' radii at one anomaly differ by at most 2 p (1 + e), and the
    # arc between the anomalies is at most D stretched by the ellipse; the speeds at one anomaly
    # differ with the orbits' sizes, and the velocity turns by the arc's angle.
    distance0 = (start.p_max - start.p_min) / (1.0 - start.ecc) + start.arc * spread
    fastest = math.sqrt(start.mu / start.p_min)
    angle = start.arc * (1.0 - start.ecc**2) / start.p_min
    speed0 = (fastest - math.sqrt(start.mu / start.p_max)) * (1.0 + start.ecc) + fastest * angle
    duration = start.duration

    def rate_at(distance: float) -> float | None:
        return _gradient_rate(start, lowest - distance / 2.0)

    def apart(distance: float) -> float | None:
        rate = rate_at(distance)
        if rate is None:
            return None
        return distance0 * math.cosh(rate * duration) + (speed0 + budgets) / rate * math.sinh(
            rate * duration
        )

    distance = _self_bounding(apart)
    if distance is None:
        return summed
    rate = rate_at(distance)
    assert rate is not None
    speed = distance0 * rate * math.sinh(rate * duration) + (speed0 + budgets) * math.cosh(
        rate * duration
    )
    return Reach(0.0, distance, speed).tighter(summed)


def observation_bounds(
    settings: ZEBSettings, side: Side | str, kind: str
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """The lowest and highest raw values, shape (K,), that ``side`` can observe of ``kind``,
    infinite where nothing bounds them (the module's text says how they follow)."""
    mine, theirs = (satellite_reach(settings, each) for each in (side, side_of(side).other))
    apart = separation_reach(settings, (mine, theirs))
    grow = 1.0 + _MARGIN
    # The reserved entries are always 0; a box of width 0 would make checkers warn.
    high = np.ones(observation_size(kind))
    high[OWN_POSITION] = mine.r_max * grow
    high[OWN_VELOCITY] = mine.v_max * grow
    high[RELATIVE_POSITION] = apart.r_max * grow
    high[SUN_ANGLE] = math.pi
    low = -high
    low[SUN_ANGLE] = 0.0
    if high.size > TIME_LEFT:
        frame_rate = mine.v_max / mine.r_min if mine.r_min > 0.0 else math.inf
        high[RELATIVE_VELOCITY] = (apart.v_max + frame_rate * apart.r_max) * grow
        low[RELATIVE_VELOCITY] = -high[RELATIVE_VELOCITY]
        high[FUEL_FRACTIONS] = high[TIME_LEFT] = 1.0
        low[FUEL_FRACTIONS] = low[TIME_LEFT] = 0.0
    return low, high
