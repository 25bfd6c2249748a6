"""Baseline policies: scripted evaders and a closing pursuer to compare learned agents against.

A policy is a callable that takes one agent's raw observation, shape ``(12,)`` in km, km/s and
rad (a row of ``ZEBInterface.get_observations()``), and returns that agent's raw delta-v, shape
``(3,)`` in km/s along its own local axes (radial, along-track, cross-track). The game limits the
impulse to the agent's per-step maximum and its fuel left, keeping its direction. A policy that
keeps state between steps, or draws random numbers, also has ``reset(seed=None)``; episode
runners call it (through :func:`reset_policy`) before the first step of every episode, with a seed
only when the caller wants the draws restarted.

Any function ``observation -> delta_v`` is a valid policy, so a trained agent plugs in as is.
"""

from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from typing import Callable, Union

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBSettings
from zeb import orbit
from zeb.settings import SettingValue, make_settings
from zeb.spaces import action_scale, check_agent

__all__ = [
    "EVADER_POLICIES",
    "PURSUER_POLICIES",
    "ClosingPursuer",
    "FleeEvader",
    "Passive",
    "Policy",
    "RandomThrust",
    "Seed",
    "make_policy",
    "policy_action",
    "reset_policy",
]

Observation = NDArray[np.float64]
DeltaV = NDArray[np.float64]
Policy = Callable[[Observation], DeltaV]
Seed = Union[int, Sequence[int], None]

_REL = slice(6, 9)  # the opponent's position in the agent's local frame, km


def reset_policy(policy: Callable[..., object], seed: Seed = None) -> None:
    """Start a new episode for ``policy``: call its ``reset`` if it has one."""
    reset = getattr(policy, "reset", None)
    if reset is None:
        return
    if seed is None:
        reset()
    else:
        reset(seed=seed)


def policy_action(policy: Policy, observation: Observation) -> DeltaV:
    """The delta-v that ``policy`` commands for ``observation``: float64, shape (3,).

    Raises ValueError when the policy returns another number of values.
    """
    return np.asarray(policy(observation), dtype=np.float64).reshape(3)


class Passive:
    """No thrust, ever: the satellite coasts on its orbit."""

    def __call__(self, observation: Observation) -> DeltaV:
        return np.zeros(3)


class RandomThrust:
    """An impulse drawn uniformly from the cube ``[-max_dv, max_dv]^3`` every step."""

    def __init__(self, max_dv: float, seed: Seed = None) -> None:
        self.max_dv = float(max_dv)
        self._rng = np.random.default_rng(seed)

    def __call__(self, observation: Observation) -> DeltaV:
        return self._rng.uniform(-self.max_dv, self.max_dv, 3)

    def reset(self, seed: Seed = None) -> None:
        if seed is not None:
            self._rng = np.random.default_rng(seed)


class FleeEvader:
    """Full thrust straight away from the opponent, along the line of sight in the own frame."""

    def __init__(self, max_dv: float) -> None:
        self.max_dv = float(max_dv)

    def __call__(self, observation: Observation) -> DeltaV:
        rho = np.asarray(observation[_REL], dtype=np.float64)
        distance = float(np.linalg.norm(rho))
        if distance == 0.0:
            return np.zeros(3)
        return -self.max_dv * rho / distance


def cw_transition(mean_motion: float, dt: float) -> tuple[NDArray[np.float64], ...]:
    """Clohessy–Wiltshire state transition blocks (rr, rv, vr, vv) over ``dt`` seconds.

    Axes: radial, along-track, cross-track of a reference on a circular orbit of the given mean
    motion (rad/s): ``rho(dt) = rr @ rho + rv @ rho_dot`` and
    ``rho_dot(dt) = vr @ rho + vv @ rho_dot``.
    """
    n = mean_motion
    nt = n * dt
    s, c = math.sin(nt), math.cos(nt)
    rr = np.array([[4 - 3 * c, 0, 0], [6 * (s - nt), 1, 0], [0, 0, c]])
    rv = np.array(
        [[s / n, 2 * (1 - c) / n, 0], [-2 * (1 - c) / n, (4 * s - 3 * nt) / n, 0], [0, 0, s / n]]
    )
    vr = np.array([[3 * n * s, 0, 0], [-6 * n * (1 - c), 0, 0], [0, 0, -n * s]])
    vv = np.array([[c, 2 * s, 0], [-2 * s, 4 * c - 3, 0], [0, 0, c]])
    return rr, rv, vr, vv


def coasting_velocity(p0: NDArray, p1: NDArray, dt: float) -> NDArray[np.float64]:
    """Velocity at ``p1`` of a body that coasted from ``p0`` to ``p1`` in ``dt`` seconds.

    Newton's method on the start velocity, with the short-arc sensitivity ``dt`` in place of the
    exact Jacobian: each update shrinks the miss by a factor of about ``(n dt)^2``.
    """
    v0 = (p1 - p0) / dt
    for _ in range(8):
        reached, v1 = orbit.propagate_kepler(p0, v0, dt)
        miss = p1 - reached
        if np.linalg.norm(miss) <= 1e-14 * np.linalg.norm(p1):  # rounding level
            break
        v0 = v0 + miss / dt
    return v1


class ClosingPursuer:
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

    The default horizon of 300 s captures a passive evader of the default game in about four
    minutes for about a third of the fuel budget; longer horizons save fuel and take longer.
    """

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

    def reset(self, seed: Seed = None) -> None:
        self._time = 0.0
        self._intercept_time: float | None = None
        self._last_evader_position: NDArray[np.float64] | None = None

    def __call__(self, observation: Observation) -> DeltaV:
        obs = np.asarray(observation, dtype=np.float64)
        r, v, rho = obs[0:3], obs[3:6], obs[_REL]
        evader_position = r + orbit.local_to_inertial_matrix(r, v) @ rho
        previous = self._last_evader_position
        self._last_evader_position = evader_position
        now = self._time
        self._time += self.timestep
        if previous is None:
            return np.zeros(3)

        evader_velocity = coasting_velocity(previous, evader_position, self.timestep)
        _, rho_dot = orbit.inertial_to_relative(r, v, evader_position, evader_velocity)
        if self._intercept_time is None or self._intercept_time - now < self.min_time_to_go:
            self._intercept_time = now + self.horizon
        mean_motion = math.sqrt(orbit.MU_EARTH / float(np.linalg.norm(r)) ** 3)
        rr, rv, _, _ = cw_transition(mean_motion, self._intercept_time - now)
        if np.linalg.norm(rr @ rho + rv @ rho_dot) <= self.miss_tolerance:
            return np.zeros(3)
        rho_dot_needed = -np.linalg.solve(rv, rr @ rho)
        # The pursuer's own impulse changes the evader's relative velocity by minus that impulse.
        return rho_dot - rho_dot_needed


PURSUER_POLICIES: tuple[str, ...] = ("closing", "passive", "random")
EVADER_POLICIES: tuple[str, ...] = ("passive", "random", "flee")


def make_policy(
    name: str,
    agent: str,
    settings: ZEBSettings | Mapping[str, SettingValue] | None = None,
    seed: Seed = None,
) -> Policy:
    """The baseline ``name`` for ``agent`` ("red_sat" or "blue_sat") in a game with ``settings``.

    Pursuer names are :data:`PURSUER_POLICIES`, evader names :data:`EVADER_POLICIES`; ``seed``
    seeds a random policy. The closing pursuer accepts a predicted miss of half the capture
    distance.
    """
    check_agent(agent)
    store = settings if isinstance(settings, ZEBSettings) else make_settings(settings)
    role, names = (
        ("pursuer", PURSUER_POLICIES) if agent == "red_sat" else ("evader", EVADER_POLICIES)
    )
    if name not in names:
        raise ValueError(f"unknown {role} policy {name!r} (choose from {', '.join(names)})")
    if name == "passive":
        return Passive()
    if name == "random":
        return RandomThrust(action_scale(store, agent), seed)
    if name == "flee":
        return FleeEvader(action_scale(store, agent))
    return ClosingPursuer(
        store.get_float("timestep"), miss_tolerance=store.get_float("capture_distance") / 2
    )
