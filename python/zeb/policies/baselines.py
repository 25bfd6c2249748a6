"""Baseline policies: scripted evaders and a closing pursuer to compare learned agents against.

Each is a :class:`~zeb.policies.protocol.Policy`: it takes one agent's raw observation, shape
``(12,)`` in km, km/s and rad (a row of ``ZEBInterface.get_observations()``), or a batch
``(N, 12)`` of N games, and returns that agent's raw delta-v, ``(3,)`` or ``(N, 3)`` in km/s
along its own local axes (radial, along-track, cross-track), so one policy drives the opponent
in every game of a vector environment. Those that keep memory between steps, or draw random
numbers, forget games at ``reset(seed=None, rows=None)``.

The helpers here serve every policy, and any plain function taken as one
(:func:`~zeb.policies.protocol.as_policy`): :func:`reset_policy`, :func:`policy_observation`,
:func:`seen_by` (what a policy reads of observations of a wider kind) and
:func:`observation_for` (the kind a game must give several policies).
"""

from __future__ import annotations

from typing import Callable, ClassVar

import numpy as np
from numpy.typing import NDArray

from zeb.core import orbit
from zeb.core.observations import (
    GAME_OBSERVATION,
    OBSERVATION_SIZES,
    RELATIVE_POSITION,
    widest_observation,
)
from zeb.core.sides import EVADER, PURSUER, Side
from zeb.policies.guidance import (
    coasting_velocity,
    cw_transition,
    intercept_velocity,
    matvec,
    mean_motion,
    norm3,
)
from zeb.policies.protocol import Policy, Rows, Seed, as_policy

__all__ = [
    "ClosingPursuer",
    "FleeEvader",
    "Passive",
    "RandomThrust",
    "ScriptedPolicy",
    "observation_for",
    "policy_action",
    "policy_observation",
    "reset_policy",
    "seen_by",
]

Observation = NDArray[np.float64]
DeltaV = NDArray[np.float64]


def reset_policy(policy: Callable[..., object], seed: Seed = None, rows: Rows = None) -> None:
    """Start new episodes for ``policy``, a policy or a plain function taken as one.

    With ``rows`` only those rows of a batch start anew; ``seed`` is passed on only when given.
    """
    as_policy(policy).reset(seed, rows)


def policy_observation(policy: Callable[..., object]) -> str:
    """The observation kind ``policy`` reads: its ``observation``, else the game's 12 values."""
    return as_policy(policy).observation


def observation_for(*policies: Callable[..., object]) -> str:
    """The observation kind a game must give ``policies``: the full one if any of them reads it
    (:func:`policy_observation`), else the game's."""
    return widest_observation(*(policy_observation(policy) for policy in policies))


def seen_by(policy: Callable[..., object], observations: Observation) -> Observation:
    """What ``policy`` reads of raw observations of any kind, one row ``(K,)`` or ``(N, K)``:
    the first values, as many as its own kind has (the game's 12 lead the full 18).

    Raises ValueError when the observations hold fewer values than the policy reads.
    """
    kind = policy_observation(policy)
    size = OBSERVATION_SIZES[kind]
    if observations.shape[-1] < size:
        raise ValueError(
            f"the policy reads the {kind!r} observation, {size} values, but the game gives "
            f"{observations.shape[-1]}"
        )
    return observations[..., :size]


def policy_action(policy: Policy, observation: Observation) -> DeltaV:
    """The delta-v that ``policy`` commands for one observation: float64, shape (3,).

    Raises ValueError when the policy returns another number of values.
    """
    return np.asarray(policy(observation), dtype=np.float64).reshape(3)


def _rows_of(observation: Observation) -> tuple[NDArray[np.float64], bool]:
    """The observation as (N, 12) rows, and whether it was a single (12,) observation."""
    array = np.asarray(observation, dtype=np.float64)
    return np.atleast_2d(array), array.ndim == 1


class ScriptedPolicy:
    """What the scripted policies share: they read the game's 12 values, fly either side
    unless they say otherwise, and keep no memory unless they override :meth:`reset`."""

    side: ClassVar[Side | None] = None
    observation: ClassVar[str] = GAME_OBSERVATION

    def reset(self, seed: Seed = None, rows: Rows = None) -> None:
        """Nothing to forget."""


class Passive(ScriptedPolicy):
    """No thrust, ever: the satellite coasts on its orbit."""

    def __call__(self, observation: Observation) -> DeltaV:
        return np.zeros(np.shape(observation)[:-1] + (3,))


class RandomThrust(ScriptedPolicy):
    """An impulse drawn uniformly from the cube ``[-max_dv, max_dv]^3`` every step and row."""

    def __init__(self, max_dv: float, seed: Seed = None) -> None:
        self.max_dv = float(max_dv)
        self._rng = np.random.default_rng(seed)

    def __call__(self, observation: Observation) -> DeltaV:
        rows, single = _rows_of(observation)
        shape = (3,) if single else (len(rows), 3)
        return self._rng.uniform(-self.max_dv, self.max_dv, shape)

    def reset(self, seed: Seed = None, rows: Rows = None) -> None:
        if rows is None and seed is not None:
            self._rng = np.random.default_rng(seed)


class FleeEvader(ScriptedPolicy):
    """Full thrust straight away from the opponent, along the line of sight in the own frame."""

    side = EVADER

    def __init__(self, max_dv: float) -> None:
        self.max_dv = float(max_dv)

    def __call__(self, observation: Observation) -> DeltaV:
        rows, single = _rows_of(observation)
        rho = rows[:, RELATIVE_POSITION]
        distance = norm3(rho)[:, None]
        safe = np.where(distance == 0.0, 1.0, distance)
        dv = np.where(distance == 0.0, 0.0, -self.max_dv * rho / safe)
        return dv[0] if single else dv


class ClosingPursuer(ScriptedPolicy):
    """Clohessy–Wiltshire intercept guidance for the pursuer.

    The observation gives the pursuer's own inertial state and the evader's position in the
    pursuer's local frame, not the evader's velocity. The policy turns two successive
    observations into the evader's inertial positions and fits the coasting arc between them,
    which gives the evader's velocity exactly (up to the evader's own unseen impulse), and so the
    relative velocity ``rho_dot`` in the pursuer's rotating frame. It then solves the CW equations
    for the relative velocity that brings the evader to the pursuer at the planned intercept time
    and commands the difference. The plan is re-solved every step towards the same intercept
    time; when fewer than ``min_time_to_go`` seconds are left (a miss), a new intercept is
    planned ``horizon`` seconds ahead. While the coasting arc already passes within
    ``miss_tolerance`` km of the pursuer at the intercept time, it does not thrust: that dead band
    keeps it from mirroring every small impulse of a jittering evader. The first step of an
    episode coasts, to see the motion.

    Given a batch, each row is a game with its own memory (previous observation, clock, planned
    intercept); ``reset(rows=...)`` forgets the given rows. A batch answers, row for row, exactly
    what the policy answers for that row alone. After a batch of N rows, a batch of another
    size is refused until ``reset()``.

    The default horizon of 300 s captures a passive evader of the default game in about four
    minutes for about a third of the fuel budget; longer horizons save fuel and take longer.
    """

    side = PURSUER

    def __init__(
        self,
        timestep: float,
        horizon: float = 300.0,
        min_time_to_go: float = 60.0,
        miss_tolerance: float = 0.0,
    ) -> None:
        if not 0 < min_time_to_go <= horizon:
            raise ValueError("ClosingPursuer needs 0 < min_time_to_go <= horizon")
        self.timestep = float(timestep)
        self.horizon = float(horizon)
        self.min_time_to_go = float(min_time_to_go)
        self.miss_tolerance = float(miss_tolerance)
        self.reset()

    def reset(self, seed: Seed = None, rows: Rows = None) -> None:
        if rows is None:
            # Sized by the next call.
            self._time = np.zeros(0)
            self._intercept_time = np.zeros(0)  # NaN: no intercept planned
            self._last_evader_position = np.zeros((0, 3))
            self._seen = np.zeros(0, dtype=np.bool_)
        elif len(self._time):
            self._time[rows] = 0.0
            self._intercept_time[rows] = np.nan
            self._seen[rows] = False

    def _size_for(self, count: int) -> None:
        if len(self._time) == count:
            return
        if len(self._time):
            raise ValueError(
                f"ClosingPursuer is playing {len(self._time)} rows, got {count}: "
                "call reset() before changing the batch size"
            )
        self._time = np.zeros(count)
        self._intercept_time = np.full(count, np.nan)
        self._last_evader_position = np.zeros((count, 3))
        self._seen = np.zeros(count, dtype=np.bool_)

    def __call__(self, observation: Observation) -> DeltaV:
        obs, single = _rows_of(observation)
        self._size_for(len(obs))
        r, v, rho = obs[:, 0:3], obs[:, 3:6], obs[:, RELATIVE_POSITION]
        evader_position = r + matvec(orbit.local_to_inertial_matrix(r, v), rho)
        previous, seen, now = self._last_evader_position, self._seen, self._time
        self._last_evader_position = evader_position
        self._seen = np.ones_like(seen)
        self._time = now + self.timestep

        dv = np.zeros((len(obs), 3))
        rows = np.flatnonzero(seen)  # the first step of an episode coasts
        if len(rows):
            dv[rows] = self._intercept_thrust(
                r[rows], v[rows], rho[rows], previous[rows], evader_position[rows], now, rows
            )
        return dv[0] if single else dv

    def _intercept_thrust(
        self,
        r: NDArray[np.float64],
        v: NDArray[np.float64],
        rho: NDArray[np.float64],
        previous: NDArray[np.float64],
        evader_position: NDArray[np.float64],
        clock: NDArray[np.float64],
        rows: NDArray[np.intp],
    ) -> NDArray[np.float64]:
        now = clock[rows]
        evader_velocity = coasting_velocity(previous, evader_position, self.timestep)
        _, rho_dot = orbit.inertial_to_relative(r, v, evader_position, evader_velocity)
        intercept = self._intercept_time[rows]
        replan = np.isnan(intercept) | (intercept - now < self.min_time_to_go)
        intercept = np.where(replan, now + self.horizon, intercept)
        self._intercept_time[rows] = intercept
        rr, rv, _, _ = cw_transition(mean_motion(r), intercept - now)
        on_course = norm3(matvec(rr, rho) + matvec(rv, rho_dot)) <= self.miss_tolerance
        # The pursuer's own impulse changes the evader's relative velocity by minus that impulse.
        thrust = rho_dot - intercept_velocity(rr, rv, rho)
        return np.where(on_course[:, None], 0.0, thrust)
