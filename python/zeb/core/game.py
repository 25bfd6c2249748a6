"""One game in raw units: the loop that the environments and the `zeb` command share.

:class:`Game` owns a ``_zeb_py.ZEBInterface`` built from a settings mapping, seeds and resets
it, steps it with a (2, 3) array of raw delta-v (km/s) under a rule set
(:mod:`zeb.core.rules`), and keeps the episode's :class:`Track` for plots and summaries when
asked to. Agent order is that of the
game: 0 ``blue_sat`` (evader), 1 ``red_sat`` (pursuer).

Seeding, for every environment of this package: ``reset(seed=s)`` rebuilds the game with
``random_seed`` = s (taken modulo 2**32) and plays the first episode of that seed, exactly
reproducibly; a vector environment's game i plays seed s + i. A later ``reset()`` without a
seed plays the next episode of the same sequence. The first ``reset()`` without any seed uses
the ``random_seed`` setting if the settings mapping gives one, and otherwise draws a seed from
the operating system's entropy, as Gymnasium's ``np_random`` does, so copies of an environment
made without seeds play different games. ``zeb.BatchEnv`` and the ``zeb`` command use the
``random_seed`` setting (42 by default) instead.

The interface is a ``zeb.core._game.GameInterface``, which also saves and restores the whole
game, so that a :class:`Game` can be pickled, copied and restored exactly.
"""

from __future__ import annotations

import math
import operator
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, NamedTuple, TypedDict

import numpy as np
from numpy.typing import NDArray

from zeb.core._game import GameInterface
from zeb.core.copies import IndependentCopies
from zeb.core.rules import GAME_RULES, Rules, outcome
from zeb.core.settings import SettingValue, apply_settings
from zeb.core.sides import PURSUER

__all__ = ["AgentInfo", "Game", "GameState", "StepResult", "Track", "game_seed", "initial_seed"]


class _AgentInfoFields(TypedDict):
    distance: float  # km between the satellites
    fuel_left: float  # the agent's delta-v budget left, km/s, never negative
    captured: bool  # the evader has been captured
    time: float  # simulated time since the episode started, s


class AgentInfo(_AgentInfoFields, total=False):
    """What an environment reports about the game to one agent after a reset or a step."""

    outcome: str  # only on the step that ends the episode: "capture", "fuel_out", "time_limit"


class GameState(TypedDict):
    """A snapshot of a :class:`Game`, as plain data for checkpoint files."""

    game: bytes  # the settings, satellites, clock, epoch and random engine
    first_episode_ready: bool  # the next reset() plays the episode that init() drew
    running: bool  # an episode is running: step() may be called
    unseeded_start: int | None  # the seed of a first reset() without one, while unused


class StepResult(NamedTuple):
    observations: NDArray[np.float64]  # (2, 12), raw
    rewards: tuple[float, float]  # (evader, pursuer), under the rules
    terminal: bool
    truncated: bool
    outcome: str | None  # how the episode ended, None while it runs on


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


def initial_seed(settings: Mapping[str, SettingValue] | None) -> int:
    """The seed of an environment's first reset without a seed (see the module's text)."""
    if settings and "random_seed" in settings:
        return operator.index(settings["random_seed"])  # type: ignore[arg-type]
    return int(np.random.SeedSequence().entropy % 2**32)


class Game(IndependentCopies):
    """A built game with its settings, rules, current episode and (optionally) track.

    The settings mapping is checked and applied before the game is built, so an unknown key or
    a value of the wrong kind raises ``ValueError``/``TypeError`` and a value that the game
    refuses raises its ``ValueError`` here, at construction. ``rules`` is one of
    :data:`zeb.core.rules.RULES`. ``record_track`` keeps the episode's :class:`Track` (for plots and
    episode summaries). ``entropy_seed`` makes the first ``reset()`` without a seed follow the
    environments' seeding; without it that reset plays the first episode of ``random_seed``.

    A game pickles and copies (``copy.copy`` and ``copy.deepcopy`` alike) into an independent
    game that continues exactly as the original would; :meth:`get_state` and :meth:`set_state`
    give the same snapshot as plain data.
    """

    def __init__(
        self,
        settings: Mapping[str, SettingValue] | None = None,
        rules: str = GAME_RULES,
        *,
        record_track: bool = False,
        entropy_seed: bool = False,
    ) -> None:
        interface = GameInterface()
        apply_settings(interface.get_settings(), settings or {})
        interface.init()
        self.interface = interface
        self.settings = interface.get_settings()
        self.rules = Rules.of(rules, self.settings)
        self.capture_distance = self.settings.get_float("capture_distance")
        self.record_track = record_track
        self.track = Track()
        self.observations: NDArray[np.float64] = interface.get_observations()
        self._status: tuple[float, tuple[float, float], bool, float, str | None]
        self._unseeded_start = initial_seed(settings) if entropy_seed else None
        self._running = False
        # init() has drawn the first episode of the seed's sequence; the first reset plays it.
        self._first_episode_ready = True
        self._record(reward=None, ended=None)

    def reset(self, seed: int | None = None) -> NDArray[np.float64]:
        """Start an episode and return the raw observations, shape (2, 12).

        With a seed the game is rebuilt with ``random_seed`` set to :func:`game_seed` of it;
        without one the episode is the next of the current seed's sequence.
        """
        if seed is None:
            seed, self._unseeded_start = self._unseeded_start, None
        else:
            self._unseeded_start = None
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
        self._record(reward=None, ended=None)
        self._running = True
        return self.observations

    def get_state(self) -> GameState:
        """A snapshot of everything that decides the game's future, as plain data.

        The track is not part of it: :meth:`set_state` starts a new track at the restored state.
        """
        return GameState(
            game=self.interface.get_state(),
            first_episode_ready=self._first_episode_ready,
            running=self._running,
            unseeded_start=self._unseeded_start,
        )

    def set_state(self, state: GameState) -> None:
        """Continue from a snapshot of :meth:`get_state`, of this game or of another one.

        The settings come with the snapshot; the rules stay this game's. Raises ValueError,
        changing nothing, unless ``state`` holds an intact snapshot of a single game that this
        version of zeb can read.
        """
        flags = (state["first_episode_ready"], state["running"])
        start = state["unseeded_start"]
        if not all(isinstance(flag, bool) for flag in flags):
            raise TypeError("first_episode_ready and running must be bools")
        if start is not None and (isinstance(start, bool) or not isinstance(start, int)):
            raise TypeError(f"unseeded_start must be an int or None, got {type(start).__name__}")
        self.interface.set_state(state["game"], require_game=True)
        self._first_episode_ready, self._running = flags
        self._unseeded_start = start
        self.rules = Rules.of(self.rules.name, self.settings)
        self.capture_distance = self.settings.get_float("capture_distance")
        self.observations = self.interface.get_observations()
        self.track.clear()
        self._record(reward=None, ended=None)

    def __getstate__(self) -> dict[str, Any]:
        # The settings object belongs to the interface, which pickles with them.
        state = self.__dict__.copy()
        del state["settings"]
        return state

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.__dict__.update(state)
        self.settings = self.interface.get_settings()

    def step(self, actions: NDArray[np.float64]) -> StepResult:
        """Apply the raw delta-v of both agents, shape (2, 3), and advance one time step.

        Raises RuntimeError before the first reset and after the episode has ended.
        """
        self.require_episode()
        interface = self.interface
        interface.act(actions)
        self.observations = observations = interface.get_observations()
        distance = self._distance()
        captured = interface.is_captured()
        terminal = interface.is_terminal()
        time = interface.get_current_time()
        game_reward = float(interface.get_rewards(actions)[PURSUER.index])
        rewards = self.rules.rewards(game_reward, distance, terminal and not captured, time)
        truncated = interface.is_truncated()
        ended = outcome(captured, terminal, truncated)
        self._running = ended is None
        self._record(rewards[PURSUER.index], ended, distance, captured, time)
        return StepResult(observations, rewards, terminal, truncated, ended)

    def require_episode(self) -> None:
        """Raise RuntimeError unless an episode is running: reset, and not yet ended."""
        if not self._running:
            raise RuntimeError("step() called with no episode running: call reset() first")

    def info(self, agent_index: int) -> AgentInfo:
        """The latest info for agent 0 (evader) or 1 (pursuer)."""
        distance, fuel, captured, time, ended = self._status
        info = AgentInfo(
            distance=distance, fuel_left=fuel[agent_index], captured=captured, time=time
        )
        if ended is not None:
            info["outcome"] = ended
        return info

    def _distance(self) -> float:
        # The own positions are copies of the states: the same bits as the game's distance.
        evader, pursuer = self.observations[:, 0:3].tolist()  # rows in agent order
        dx, dy, dz = pursuer[0] - evader[0], pursuer[1] - evader[1], pursuer[2] - evader[2]
        # Summed in the order of the capture test, so distance < capture_distance iff captured.
        return math.sqrt((dx * dx + dy * dy) + dz * dz)

    def _record(
        self,
        reward: float | None,
        ended: str | None,
        distance: float | None = None,
        captured: bool | None = None,
        time: float | None = None,
    ) -> None:
        """Keep what the infos report (built on request), and the track when recording.

        A step passes what it has read from the game already; a reset reads it here.
        """
        interface = self.interface
        states = interface.get_sat_states()
        fuel = (max(states["blue_sat"].dv_remain, 0.0), max(states["red_sat"].dv_remain, 0.0))
        distance = self._distance() if distance is None else distance
        captured = interface.is_captured() if captured is None else captured
        time = interface.get_current_time() if time is None else time
        self._status = (distance, fuel, captured, time, ended)
        if not self.record_track:
            return
        track = self.track
        track.times.append(time)
        track.relative_positions.append(self.observations[PURSUER.index, 6:9].copy())
        track.distances.append(distance)
        track.fuel_left.append(fuel)
        if reward is not None:
            track.pursuer_rewards.append(reward)
