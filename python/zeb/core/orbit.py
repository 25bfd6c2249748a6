"""Two-body orbital routines of the zeb game, for scripted policies and analyses.

Units: km, km/s, s, rad. Vectors are in the geocentric inertial (J2000) frame unless named
relative (``rho``, ``rho_dot``), which are components along the reference satellite's local
axes R (radial), S (along-track) and W (cross-track, orbit normal).

Every vector argument is an array of shape ``(3,)`` for one state or ``(N, 3)`` for a batch,
and every number argument (``dt``, ``t``, ``jd``, ...) a float or an ``(N,)`` batch. Inputs of
one call that are batched must share N; the others are used for every row. Results have the
matching shape: ``(3,)`` or ``(N, 3)`` vectors, ``(3, 3)`` or ``(N, 3, 3)`` matrices, a float or
an ``(N,)`` array. A wrong shape raises ``ValueError``. The game itself runs on the same C++
routines, so these functions reproduce its numbers bit for bit.
"""

from __future__ import annotations

from typing import Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from zeb.core.native import _orbit

__all__ = [
    "MU_EARTH",
    "elements_to_state",
    "inertial_to_local_matrix",
    "inertial_to_relative",
    "julian_date",
    "local_to_inertial_matrix",
    "propagate_kepler",
    "relative_to_inertial",
    "solve_kepler_universal",
    "stumpff_c",
    "stumpff_s",
    "sun_position",
]

MU_EARTH: float = _orbit.MU_EARTH
"""Earth's gravitational parameter, km^3/s^2."""

Array = NDArray[np.float64]
ScalarOrArray = Union[float, Array]
StatePair = tuple[Array, Array]


def _f64(x: ArrayLike) -> Array:
    return np.asarray(x, dtype=np.float64, order="C")


def _scalar_or_array(result: Array) -> ScalarOrArray:
    return float(result) if result.ndim == 0 else result


def stumpff_c(z: ArrayLike) -> ScalarOrArray:
    """Stumpff function C(z): (1 - cos sqrt z)/z, (cosh sqrt -z - 1)/-z, or 1/2 at z = 0."""
    return _scalar_or_array(_orbit.stumpff_c(_f64(z)))


def stumpff_s(z: ArrayLike) -> ScalarOrArray:
    """Stumpff function S(z): (s - sin s)/s^3 with s = sqrt z, hyperbolic for z < 0, 1/6 at 0."""
    return _scalar_or_array(_orbit.stumpff_s(_f64(z)))


def solve_kepler_universal(
    dt: ArrayLike, r0: ArrayLike, vr0: ArrayLike, alpha: ArrayLike
) -> ScalarOrArray:
    """Universal anomaly chi (km^0.5) after ``dt`` seconds.

    ``r0`` is the start distance, ``vr0`` the start radial velocity and ``alpha`` the inverse
    semi-major axis ``2/r0 - v0**2/MU_EARTH``. Raises ``RuntimeError`` when the Newton
    iteration does not converge within 1000 updates.
    """
    chi = _orbit.solve_kepler_universal(_f64(dt), _f64(r0), _f64(vr0), _f64(alpha))
    return _scalar_or_array(chi)


def propagate_kepler(r0: ArrayLike, v0: ArrayLike, dt: ArrayLike) -> StatePair:
    """State ``(r, v)`` after ``dt`` seconds of two-body motion (``dt`` may be negative)."""
    if isinstance(dt, float):  # one state of float64 arrays: no conversions (else None)
        state = _orbit.propagate_kepler_state(r0, v0, dt)
        if state is not None:
            return state
    return _orbit.propagate_kepler(_f64(r0), _f64(v0), _f64(dt))


def elements_to_state(elements: ArrayLike) -> StatePair:
    """Position and velocity from elements ``(sma, ecc, incl, RA, w, TA)``, shape (6,) or (N, 6)."""
    return _orbit.elements_to_state(_f64(elements))


def inertial_to_local_matrix(r: ArrayLike, v: ArrayLike) -> Array:
    """Rotation whose rows are the local axes R, S, W of the state ``(r, v)``."""
    return _orbit.inertial_to_local_matrix(_f64(r), _f64(v))


def local_to_inertial_matrix(r: ArrayLike, v: ArrayLike) -> Array:
    """Rotation whose columns are the local axes R, S, W of the state ``(r, v)``."""
    return _orbit.local_to_inertial_matrix(_f64(r), _f64(v))


def inertial_to_relative(
    r: ArrayLike, v: ArrayLike, r_other: ArrayLike, v_other: ArrayLike
) -> StatePair:
    """Relative position and rate ``(rho, rho_dot)`` of another satellite in the local frame of
    the reference ``(r, v)``, the rate as seen in the rotating frame."""
    return _orbit.inertial_to_relative(_f64(r), _f64(v), _f64(r_other), _f64(v_other))


def relative_to_inertial(
    r: ArrayLike, v: ArrayLike, rho: ArrayLike, rho_dot: ArrayLike
) -> StatePair:
    """Inertial state of the relative state ``(rho, rho_dot)`` about the reference ``(r, v)``.

    With ``rho = 0`` this applies an impulse ``rho_dot`` given in the local frame.
    """
    return _orbit.relative_to_inertial(_f64(r), _f64(v), _f64(rho), _f64(rho_dot))


def julian_date(t: ArrayLike, epoch_ms: int = 0) -> ScalarOrArray:
    """Julian date of simulated time ``t`` (s) after ``epoch_ms`` (ms since 1970-01-01 UTC).

    Whole seconds only: ``t`` is cut to whole seconds, then ``(t * 1000 + epoch_ms) / 1000`` is
    truncated toward zero.
    """
    return _scalar_or_array(_orbit.julian_date(_f64(t), int(epoch_ms)))


def sun_position(jd: ArrayLike) -> Array:
    """Geocentric position of the Sun (km) for the Julian date ``jd``, shape (3,) or (N, 3).

    Meeus's low-accuracy solar coordinates with the mean obliquity (no nutation or aberration):
    the vector is in the mean equator and equinox of date, not in J2000. It is about 0.01° from
    the true Sun in that frame; the frame itself turns away from J2000 by precession, about
    0.39° at the game's default epoch (2027) and 1.4° by 2100.
    """
    return _orbit.sun_position(_f64(jd))
