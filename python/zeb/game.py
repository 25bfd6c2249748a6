"""One game in raw units: the loop that the environments and the `zeb` command share.

:class:`Game` owns a ``_zeb_py.ZEBInterface`` built from a settings mapping, seeds and resets it,
steps it with a (2, 3) array of raw delta-v (km/s), and keeps the episode's :class:`Track` for
plots and summaries. Agent order is that of the game: 0 ``blue_sat`` (evader), 1 ``red_sat``
(pursuer).
"""

from __future__ import annotations

import math
import operator
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import NamedTuple, TypedDict

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBInterface
from zeb.settings import SettingValue, apply_settings

__all__ = ["AgentInfo", "Game", "StepResult", "Track", "game_seed"]

_PURSUER = 1


class AgentInfo(TypedDict):
    """What an environment reports about the game to one agent after a reset or a step."""

    distance: float  # km between the satellites
    fuel_left: float  # the agent's delta-v budget left, km/s
    captured: bool  # the evader has been captured
    time: float  # simulated time since the episode started, s


class StepResult(NamedTuple):
    observations: NDArray[np.float64]  # (2, 12), raw
    rewards: NDArray[np.float64]  # (2,)
    terminal: bool
    truncated: bool


@dataclass
class Track:
    """The episode so far, one entry per reset or step."""

    times: list[float] = field(default_factory=list)
    relative_positions: list[NDArray[np.float64]] = field(default_factory=list)
    """The evader's position in the pursuer's local frame (radial, along-track, cross-track), km."""
    distances: list[float] = field(default_factory=list)
    fuel_left: list[tuple[float, float]] = field(default_factory=list)
    """(evader, pursuer) delta-v budgets left, km/s."""
    pursuer_rewards: list[float] = field(default_factory=list)
    """One per step; a track with n + 1 entries has n rewards."""

    def clear(self) -> None:
        for entries in (
            self.times,
            self.relative_positions,
            self.distances,
            self.fuel_left,
            self.pursuer_rewards,
        ):
            entries.clear()


def game_seed(seed: int) -> int:
    """The ``random_seed`` setting (a signed 32-bit integer) for a seed of any size.

    Seeds are taken modulo 2**32, so every seed in [0, 2**32) gives its own game.
    """
    unsigned = operator.index(seed) % 2**32
    return unsigned - 2**32 if unsigned >= 2**31 else unsigned


class Game:
    """A built game with its settings, current episode and track.

    The settings mapping is checked and applied before the game is built, so an unknown key or
    a value of the wrong kind raises ``ValueError``/``TypeError`` and a value that the game
    refuses raises its ``ValueError`` here, at construction.
    """

    def __init__(self, settings: Mapping[str, SettingValue] | None = None) -> None:
        interface = ZEBInterface()
        apply_settings(interface.get_settings(), settings or {})
        interface.init()
        self.interface = interface
        self.settings = interface.get_settings()
        self.capture_distance = self.settings.get_float("capture_distance")
        self.track = Track()
        self.observations: NDArray[np.float64] = interface.get_observations()
        self._infos: tuple[AgentInfo, AgentInfo]
        # init() has drawn the first episode of the seed's sequence; the first reset plays it.
        self._first_episode_ready = True
        self._record(reward=None)

    def reset(self, seed: int | None = None) -> NDArray[np.float64]:
        """Start an episode and return the raw observations, shape (2, 12).

        With a seed the game is rebuilt with ``random_seed`` set to :func:`game_seed` of it;
        without one the episode is the next of the current seed's sequence.
        """
        if seed is not None:
            self.settings.set_int("random_seed", game_seed(seed))
            self.interface.init()
            self._first_episode_ready = True
        if self._first_episode_ready:
            self._first_episode_ready = False
        else:
            self.interface.reset()
        self.observations = self.interface.get_observations()
        self.track.clear()
        self._record(reward=None)
        return self.observations

    def step(self, actions: NDArray[np.float64]) -> StepResult:
        """Apply the raw delta-v of both agents, shape (2, 3), and advance one time step."""
        interface = self.interface
        interface.act(actions)
        self.observations = interface.get_observations()
        rewards = interface.get_rewards(actions)
        self._record(reward=float(rewards[_PURSUER]))
        return StepResult(
            self.observations, rewards, interface.is_terminal(), interface.is_truncated()
        )

    def info(self, agent_index: int) -> AgentInfo:
        """The latest info for agent 0 (evader) or 1 (pursuer)."""
        return self._infos[agent_index].copy()  # type: ignore[return-value]

    def _record(self, reward: float | None) -> None:
        states = self.interface.get_sat_states()
        blue, red = states["blue_sat"], states["red_sat"]
        # Python floats: the same IEEE operations as NumPy scalars at half the cost per step.
        dx, dy, dz = (red.r_j2000 - blue.r_j2000).tolist()
        # Summed in the order of the capture test, so distance < capture_distance iff captured.
        distance = math.sqrt((dx * dx + dy * dy) + dz * dz)
        time = self.interface.get_current_time()
        captured = self.interface.is_captured()
        self._infos = (
            AgentInfo(distance=distance, fuel_left=blue.dv_remain, captured=captured, time=time),
            AgentInfo(distance=distance, fuel_left=red.dv_remain, captured=captured, time=time),
        )
        track = self.track
        track.times.append(time)
        track.relative_positions.append(self.observations[_PURSUER, 6:9].copy())
        track.distances.append(distance)
        track.fuel_left.append((blue.dv_remain, red.dv_remain))
        if reward is not None:
            track.pursuer_rewards.append(reward)
