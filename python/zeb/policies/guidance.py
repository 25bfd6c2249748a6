"""Guidance maths for scripted policies: linear relative motion and fitting coasting arcs.

Every function works row by row on a batch, and a row's result depends only on that row: a
batch of N gives, row for row, the same bits as N calls with one row each. That lets a
vectorised policy replay its single-observation form exactly.
"""

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike, NDArray

from zeb.core import orbit

__all__ = [
    "coasting_velocity",
    "cw_transition",
    "intercept_velocity",
    "matvec",
    "mean_motion",
    "norm3",
]

Array = NDArray[np.float64]


def norm3(vectors: Array) -> Array:
    """Length of each 3-vector along the last axis, summed as ``(x*x + y*y) + z*z``."""
    x, y, z = vectors[..., 0], vectors[..., 1], vectors[..., 2]
    return np.sqrt((x * x + y * y) + z * z)


def matvec(matrices: Array, vectors: Array) -> Array:
    """``matrices @ vectors`` for (..., 3, 3) and (..., 3), in a fixed order of operations."""
    return (
        matrices[..., 0] * vectors[..., 0, None] + matrices[..., 1] * vectors[..., 1, None]
    ) + matrices[..., 2] * vectors[..., 2, None]


def cw_transition(mean_motion: ArrayLike, dt: ArrayLike) -> tuple[Array, Array, Array, Array]:
    """Clohessy–Wiltshire state transition blocks (rr, rv, vr, vv) over ``dt`` seconds.

    Axes: radial, along-track, cross-track of a reference on a circular orbit of the given mean
    motion (rad/s): ``rho(dt) = rr @ rho + rv @ rho_dot`` and
    ``rho_dot(dt) = vr @ rho + vv @ rho_dot``. Floats give (3, 3) blocks; (N,) arrays give
    (N, 3, 3).
    """
    n = np.asarray(mean_motion, dtype=np.float64)
    nt = n * np.asarray(dt, dtype=np.float64)
    s, c = np.sin(nt), np.cos(nt)
    zero, one = np.zeros_like(nt), np.ones_like(nt)

    def block(rows: list[list[Array]]) -> Array:
        return np.stack([np.stack(row, axis=-1) for row in rows], axis=-2)

    rr = block([[4 - 3 * c, zero, zero], [6 * (s - nt), one, zero], [zero, zero, c]])
    rv = block(
        [
            [s / n, 2 * (1 - c) / n, zero],
            [-2 * (1 - c) / n, (4 * s - 3 * nt) / n, zero],
            [zero, zero, s / n],
        ]
    )
    vr = block([[3 * n * s, zero, zero], [-6 * n * (1 - c), zero, zero], [zero, zero, -n * s]])
    vv = block([[c, 2 * s, zero], [-2 * s, 4 * c - 3, zero], [zero, zero, c]])
    return rr, rv, vr, vv


def intercept_velocity(rr: Array, rv: Array, rho: Array) -> Array:
    """The relative velocity ``rho_dot`` with ``rr @ rho + rv @ rho_dot = 0``: an intercept.

    ``rv`` couples only the radial and along-track axes, so the solve is a 2 x 2 system in the
    plane and a division across it, written out for a fixed order of operations.
    """
    target = -matvec(rr, rho)
    a, b = rv[..., 0, 0], rv[..., 0, 1]
    c, d = rv[..., 1, 0], rv[..., 1, 1]
    determinant = a * d - b * c
    radial = (d * target[..., 0] - b * target[..., 1]) / determinant
    along = (a * target[..., 1] - c * target[..., 0]) / determinant
    cross = target[..., 2] / rv[..., 2, 2]
    return np.stack([radial, along, cross], axis=-1)


def coasting_velocity(p0: ArrayLike, p1: ArrayLike, dt: float) -> Array:
    """Velocity at ``p1`` of a body that coasted from ``p0`` to ``p1`` in ``dt`` seconds.

    Positions are (3,) or (N, 3). Newton's method on the start velocity, with the short-arc
    sensitivity ``dt`` in place of the exact Jacobian: each update shrinks the miss by a factor
    of about ``(n dt)^2``. Each row stops at rounding level on its own.
    """
    start = np.asarray(p0, dtype=np.float64)
    end = np.asarray(p1, dtype=np.float64)
    single = start.ndim == 1
    start, end = np.atleast_2d(start), np.atleast_2d(end)
    v0 = (end - start) / dt
    v1 = np.empty_like(v0)
    active = np.arange(len(v0))
    for _ in range(8):
        reached, v1[active] = orbit.propagate_kepler(start[active], v0[active], dt)
        miss = end[active] - reached
        open_rows = norm3(miss) > 1e-14 * norm3(end[active])  # above rounding level
        active, miss = active[open_rows], miss[open_rows]
        if not len(active):
            break
        v0[active] = v0[active] + miss / dt
    return v1[0] if single else v1


def mean_motion(r: Array) -> Array:
    """Mean motion (rad/s) of a circular orbit at the radius of each position."""
    return np.sqrt(orbit.MU_EARTH / norm3(r) ** 3)
