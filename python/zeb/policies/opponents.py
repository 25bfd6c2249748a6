"""Stronger scripted opponents: a fuel-saving dodging evader and a cheapest-intercept pursuer.

Both are vectorised: called with one observation, shape ``(12,)``, they return one delta-v,
shape ``(3,)``; called with a batch ``(N, 12)`` (row i is game i) they return ``(N, 3)``. Units
are raw: km, km/s, rad in; km/s along the agent's own local axes R, S, W out. They keep memory
per row and forget it through ``reset(seed=None, rows=None)``: all rows when ``rows`` is None,
else only the listed rows (the batch size is learned from the calls).

Neither sees the opponent's velocity: each turns two successive observations into the
opponent's inertial positions, fits the coasting arc between them (which gives the opponent's
velocity exactly, up to the opponent's own impulse in that step) and predicts the relative
motion with the Clohessy–Wiltshire equations. The first step after a reset coasts, to see the
motion.
"""

from __future__ import annotations

import math
from collections.abc import Sequence

import numpy as np
from numpy.typing import NDArray

from zeb.core import orbit
from zeb.core.observations import RELATIVE_POSITION
from zeb.core.sides import EVADER, PURSUER
from zeb.policies.baselines import ScriptedPolicy
from zeb.policies.guidance import coasting_velocity, cw_transition, matvec, mean_motion, norm3

__all__ = ["DodgingEvader", "InterceptPursuer"]

Array = NDArray[np.float64]

_NEGLIGIBLE_DV = 1e-9  # km/s: estimated impulses below this are rounding in the arc fit


def _rows_of(observation: NDArray) -> tuple[Array, bool]:
    """The observation as a batch (N, 12), and whether it was a single row."""
    obs = np.asarray(observation, dtype=np.float64)
    if obs.shape[-1:] != (12,) or obs.ndim not in (1, 2):
        raise ValueError(f"observation must have shape (12,) or (N, 12), got {obs.shape}")
    return np.atleast_2d(obs), obs.ndim == 1


def _unit(x: Array) -> Array:
    length = norm3(x)[..., None]
    return np.divide(x, length, out=np.zeros_like(x), where=length > 0)


def _cw_position_blocks(motion: Array, look_ahead: Array) -> tuple[Array, Array]:
    """The CW blocks ``rr``, ``rv`` (N, K, 3, 3) for each row's mean motion (N,) and each of
    its look-ahead times, (K,) or (N, K) seconds."""
    rr, rv, _, _ = cw_transition(motion[:, None], look_ahead)
    return rr, rv


class _OpponentTracker:
    """The opponent's relative state, and the impulses it made, from successive observations."""

    def __init__(self, timestep: float) -> None:
        self.timestep = float(timestep)
        self._position: Array | None = None  # the opponent's last inertial position, NaN: none
        self._velocity: Array | None = None  # its fitted velocity there, NaN: not yet known

    def reset(self, rows: Sequence[int] | None) -> None:
        if rows is None or self._position is None or self._velocity is None:
            self._position = self._velocity = None
        else:
            self._position[list(rows)] = np.nan
            self._velocity[list(rows)] = np.nan

    def update(self, obs: Array) -> tuple[NDArray[np.bool_], Array, Array, Array]:
        """Rows seen before, the relative state (rho, rho_dot) and the opponent's last impulse.

        The impulse (km/s, shape (N,)) is 0 where it cannot be told yet.
        """
        rows = len(obs)
        if self._position is None or self._velocity is None or len(self._position) != rows:
            self._position = np.full((rows, 3), np.nan)
            self._velocity = np.full((rows, 3), np.nan)
        r, v, rho = obs[:, 0:3], obs[:, 3:6], obs[:, RELATIVE_POSITION]
        position = r + matvec(orbit.local_to_inertial_matrix(r, v), rho)
        previous, previous_velocity = self._position, self._velocity
        seen = ~np.isnan(previous[:, 0])
        rho_dot = np.zeros((rows, 3))
        impulse = np.zeros(rows)
        velocity = np.full((rows, 3), np.nan)
        if seen.any():
            velocity[seen] = coasting_velocity(previous[seen], position[seen], self.timestep)
            _, rho_dot[seen] = orbit.inertial_to_relative(
                r[seen], v[seen], position[seen], velocity[seen]
            )
            known = seen & ~np.isnan(previous_velocity[:, 0])
            if known.any():
                # An impulse at the start of the step moved the arc's end by about impulse * dt.
                coasted, _ = orbit.propagate_kepler(
                    previous[known], previous_velocity[known], self.timestep
                )
                impulse[known] = norm3(position[known] - coasted) / self.timestep
                impulse[impulse < _NEGLIGIBLE_DV] = 0.0
        self._position, self._velocity = position, velocity
        return seen, rho, rho_dot, impulse


def _as_output(dv: Array, single: bool) -> Array:
    return dv[0] if single else dv


class DodgingEvader(ScriptedPolicy):
    """An evader that saves its fuel and dodges only when an intercept is coming.

    Every step it predicts the pursuer's coasting approach with the Clohessy–Wiltshire equations
    over the pursuer's planning horizon (the step ends up to ``horizon`` seconds ahead) and finds
    the closest approach, the predicted miss. While the miss stays at or above ``threshold`` km
    it does not thrust at all: a far or slow pursuer costs it nothing. When the miss falls under
    the threshold it burns in the direction that grows the miss fastest (the gradient of the
    miss distance with respect to its own impulse, ``-rv(t*)^T m``, for the miss vector ``m`` at
    the time of closest approach ``t*``), just enough, by the linear model, to lift the miss
    to ``margin * threshold``, and never more than ``max_dv`` per step. An early dodge is cheap
    because the look-ahead multiplies it: an impulse ``dv`` moves the miss by about
    ``dv * t*``.
    """

    side = EVADER

    def __init__(
        self,
        timestep: float,
        max_dv: float,
        threshold: float,
        horizon: float = 300.0,
        margin: float = 1.5,
    ) -> None:
        if not timestep > 0 or not horizon >= timestep:
            raise ValueError("DodgingEvader needs 0 < timestep <= horizon")
        self.max_dv = float(max_dv)
        self.threshold = float(threshold)
        self.margin = float(margin)
        self._look_ahead = float(timestep) * np.arange(1, int(horizon // timestep) + 1)
        self._tracker = _OpponentTracker(timestep)

    def reset(self, seed: int | None = None, rows: Sequence[int] | None = None) -> None:
        """Forget the pursuer's motion in all rows, or in ``rows`` only."""
        self._tracker.reset(rows)

    def __call__(self, observation: NDArray[np.float64]) -> Array:
        obs, single = _rows_of(observation)
        seen, rho, rho_dot, _ = self._tracker.update(obs)
        rr, rv = _cw_position_blocks(mean_motion(obs[:, 0:3]), self._look_ahead)
        future = matvec(rr, rho[:, None]) + matvec(rv, rho_dot[:, None])
        distance = norm3(future)
        closest = np.argmin(distance, axis=1)
        rows = np.arange(len(obs))
        miss_distance = distance[rows, closest]
        miss = future[rows, closest]
        rv_closest = rv[rows, closest]
        # The evader's impulse dv changes the pursuer's relative rate by -dv, the miss by -rv dv.
        gradient = -matvec(np.swapaxes(rv_closest, -1, -2), _unit(miss))
        rate = norm3(gradient)  # km of miss per km/s of impulse, to first order
        wanted = np.divide(
            self.margin * self.threshold - miss_distance,
            rate,
            out=np.zeros(len(obs)),
            where=rate > 0,
        )
        burn = np.where(seen & (miss_distance < self.threshold), np.clip(wanted, 0, self.max_dv), 0)
        return _as_output(burn[:, None] * _unit(gradient), single)


class InterceptPursuer(ScriptedPolicy):
    """A pursuer that flies the cheapest intercept left in the episode and outlasts the evader.

    Every step it plans, with the Clohessy–Wiltshire equations, one fuel-optimal intercept for
    each candidate time (every ``plan_spacing`` seconds from one step ahead to
    ``terminal_time``): the smallest impulse that puts the coasting evader within
    ``aim_radius`` km of it at that time, ``dv = rv^-1 (m - aim_radius m/|m|)`` for the
    coasting miss ``m``. It flies the cheapest of them; a coasting course that already passes
    inside the aim radius costs nothing. Re-planned every step, the plan absorbs the evader's
    dodges at the cheapest time left rather than the one planned before. A plan's cost is its
    fuel as a share of the budget plus ``time_weight`` times its intercept time as a share of
    the episode: at 1, as the evaluation score weighs them; less makes it spend more to catch
    sooner.

    It waits out the evader's fuel: from the arc fits it sees each impulse the evader makes and
    so knows the evader's fuel left (its budget, ``evader_budget``, is a setting of the game).
    It keeps ``reserve`` times that amount in hand to answer late dodges, and coasts while the
    cheapest plan would eat into the reserve, so an evader that dodges early spends its fuel
    first. Its own fuel it tracks from what it commanded and the game's limits.
    """

    side = PURSUER

    def __init__(
        self,
        timestep: float,
        terminal_time: float,
        max_dv: float,
        budget: float,
        evader_budget: float,
        aim_radius: float,
        plan_spacing: float = 60.0,
        reserve: float = 0.5,
        time_weight: float = 1.0,
    ) -> None:
        if not 0 < timestep <= plan_spacing:
            raise ValueError("InterceptPursuer needs 0 < timestep <= plan_spacing")
        self.time_weight = float(time_weight)
        self.timestep = float(timestep)
        self.terminal_time = float(terminal_time)
        self.max_dv = float(max_dv)
        self.budget = float(budget)
        self.evader_budget = float(evader_budget)
        self.aim_radius = float(aim_radius)
        self.reserve = float(reserve)
        every = max(1, round(plan_spacing / timestep))
        steps = np.arange(1, math.ceil(self.terminal_time / timestep) + 1)
        self._plan_times = self.timestep * np.unique(np.r_[1, steps[every - 1 :: every], steps[-1]])
        self._tracker = _OpponentTracker(timestep)
        self._time: Array | None = None
        self._fuel_left: Array | None = None
        self._evader_spent: Array | None = None

    def reset(self, seed: int | None = None, rows: Sequence[int] | None = None) -> None:
        """Start a new episode in all rows, or in ``rows`` only."""
        self._tracker.reset(rows)
        if rows is None or self._time is None:
            self._time = self._fuel_left = self._evader_spent = None
            return
        for memory, start in (
            (self._time, 0.0),
            (self._fuel_left, self.budget),
            (self._evader_spent, 0.0),
        ):
            if memory is not None:
                memory[list(rows)] = start

    def __call__(self, observation: NDArray[np.float64]) -> Array:
        obs, single = _rows_of(observation)
        count = len(obs)
        if self._time is None or len(self._time) != count:
            self._time = np.zeros(count)
            self._fuel_left = np.full(count, self.budget)
            self._evader_spent = np.zeros(count)
        assert self._fuel_left is not None and self._evader_spent is not None
        seen, rho, rho_dot, evader_impulse = self._tracker.update(obs)
        self._evader_spent += evader_impulse

        # Intercept times still inside the episode, as look-ahead times from now.
        look_ahead = self._plan_times[None, :] - self._time[:, None]
        ahead = look_ahead >= self.timestep - 1e-9
        rr, rv = _cw_position_blocks(
            mean_motion(obs[:, 0:3]), np.maximum(look_ahead, self.timestep)
        )
        miss = matvec(rr, rho[:, None]) + matvec(rv, rho_dot[:, None])
        miss_distance = norm3(miss)
        # The pursuer's impulse dv changes the evader's relative rate by -dv, the miss by -rv dv.
        shortfall = np.maximum(miss_distance - self.aim_radius, 0.0)
        correction = np.divide(
            shortfall, miss_distance, out=np.zeros_like(shortfall), where=shortfall > 0
        )[..., None]
        plans = np.linalg.solve(rv, (miss * correction)[..., None])[..., 0]
        fuel = norm3(plans)
        # Fuel and time as shares of budget and episode.
        share_of_episode = self._plan_times[None, :] / self.terminal_time
        cost = fuel / self.budget + self.time_weight * share_of_episode
        cheapest = np.argmin(np.where(ahead, cost, np.inf), axis=1)
        rows = np.arange(count)
        dv = plans[rows, cheapest]
        evader_left = np.maximum(self.evader_budget - self._evader_spent, 0.0)
        affordable = fuel[rows, cheapest] <= self._fuel_left - self.reserve * evader_left
        dv = np.where((seen & affordable)[:, None], dv, 0.0)
        self._fuel_left -= self._applied(dv)
        self._time += self.timestep
        return _as_output(dv, single)

    def _applied(self, dv: Array) -> Array:
        """The impulse length the game takes from the budget for the commanded ``dv``."""
        assert self._fuel_left is not None
        commanded = norm3(dv)
        limit = np.minimum(self._fuel_left, self.max_dv)
        applied = np.where(commanded < 1e-12, 0.0, np.minimum(commanded, limit))
        return np.where(self._fuel_left > 0, applied, 0.0)
