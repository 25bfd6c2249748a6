"""One game in raw units: the loop that the environments and the `zeb` command share.

:class:`Game` owns a ``_zeb_py.ZEBInterface`` built from a settings mapping, seeds and resets
it, steps it with a (2, 3) array of raw delta-v (km/s) under a rule set
(:mod:`zeb.core.rules`), and keeps the episode's :class:`Track` for plots and summaries when
asked to. Each step is one native call that also returns the rewards under the rules, how the
episode ended and the infos' values. Agent order is that of the game: 0 ``blue_sat`` (evader),
1 ``red_sat`` (pursuer).

Seeding, for every environment of this package: ``reset(seed=s)`` rebuilds the game with
``random_seed`` = s (taken modulo 2**32) and plays the first episode of that seed, exactly
reproducibly; a vector environment's game i plays seed s + i. A later ``reset()`` without a
seed plays the next episode of the same sequence. The first ``reset()`` without any seed uses
the ``random_seed`` setting if the settings mapping gives one, and otherwise draws a seed from
the operating system's entropy, as Gymnasium's ``np_random`` does, so copies of an environment
made without seeds play different games. ``zeb.BatchEnv`` and the ``zeb`` command use the
``random_seed`` setting (42 by default) instead.

The observations are of one kind (:mod:`zeb.core.observations`), the game's own 12 values per
agent by default; ``observation="full"`` makes every native call return the full 18.

The interface is a ``zeb.core.native._game.GameInterface``, which also saves and restores the whole
game, so that a :class:`Game` can be pickled, copied and restored exactly. The rules and the
observation kind are not part of its snapshot: the game sets them again on the interface
whenever the interface is rebuilt.
"""

from __future__ import annotations

import operator
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, NamedTuple, TypedDict

import numpy as np
from numpy.typing import ArrayLike, NDArray

from zeb.core.copies import IndependentCopies
from zeb.core.native._game import GameInterface
from zeb.core.observations import (
    GAME_OBSERVATION,
    RELATIVE_POSITION,
    observation_size,
)
from zeb.core.rules import GAME_RULES, Rules, outcome_name
from zeb.core.settings import SettingValue, apply_settings
from zeb.core.sides import PURSUER

__all__ = [
    "AgentInfo",
    "Game",
    "GameState",
    "SideStepResult",
    "StepResult",
    "Track",
    "game_seed",
    "initial_seed",
]


class AgentInfo(TypedDict):
    """What an environment reports about the game to one agent after a reset or a step.

    Numbers only, the same keys on every step, so that clients can batch them.
    """

    distance: float  # km between the satellites
    fuel_left: float  # the agent's delta-v budget left, km/s, never negative
    captured: bool  # the evader has been captured
    time: float  # simulated time since the episode started, s
    outcome: int  # 0 while the episode runs on, else its code (zeb.core.rules.OUTCOMES)


class GameState(TypedDict):
    """A snapshot of a :class:`Game`, as plain data for checkpoint files."""

    game: bytes  # the settings, satellites, clock, epoch and random engine
    first_episode_ready: bool  # the next reset() plays the episode that init() drew
    running: bool  # an episode is running: step() may be called
    unseeded_start: int | None  # the seed of a first reset() without one, while unused


class StepResult(NamedTuple):
    observations: NDArray[np.float64]  # (2, K), raw, of the game's observation kind
    rewards: tuple[float, float]  # (evader, pursuer), under the rules
    terminal: bool
    truncated: bool
    outcome: str | None  # how the episode ended, None while it runs on


class SideStepResult(NamedTuple):
    """One side's step (:meth:`Game.play_side`)."""

    observation: NDArray  # the side's (K,), float32 scaled by the divisor, or a raw float64 copy
    opponent_observation: NDArray[np.float64]  # (12,) raw, the game's, for the opponent's policy
    reward: float  # the side's, under the rules
    terminated: bool
    truncated: bool
    info: AgentInfo  # the side's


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

    def add(
        self,
        time: float,
        pursuer_observation: NDArray[np.float64],
        distance: float,
        fuel_left: tuple[float, float],
        pursuer_reward: float | None,
    ) -> None:
        """Add the entry of a reset (``pursuer_reward`` None) or a step: the evader's position
        read off the pursuer's raw observation row, copied."""
        self.times.append(time)
        self.relative_positions.append(pursuer_observation[RELATIVE_POSITION].copy())
        self.distances.append(distance)
        self.fuel_left.append(fuel_left)
        if pursuer_reward is not None:
            self.pursuer_rewards.append(pursuer_reward)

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
    :data:`zeb.core.rules.RULES`, with its ``fuel_share_weight``. ``observation`` is one of
    :data:`zeb.core.observations.OBSERVATIONS`, the kind of every observation the game returns.
    ``record_track`` keeps the episode's :class:`Track` (for plots and episode summaries).
    ``entropy_seed`` makes the first ``reset()`` without a seed follow the environments'
    seeding; without it that reset plays the first episode of ``random_seed``.

    A game pickles and copies (``copy.copy`` and ``copy.deepcopy`` alike) into an independent
    game that continues exactly as the original would; :meth:`get_state` and :meth:`set_state`
    give the same snapshot as plain data.
    """

    # The kind of a game pickled before there were kinds to choose.
    observation: str = GAME_OBSERVATION

    def __init__(
        self,
        settings: Mapping[str, SettingValue] | None = None,
        rules: str = GAME_RULES,
        *,
        observation: str = GAME_OBSERVATION,
        fuel_share_weight: float = 0.0,
        record_track: bool = False,
        entropy_seed: bool = False,
    ) -> None:
        observation_size(observation)  # refuses an unknown kind before the game is built
        interface = GameInterface()
        apply_settings(interface.get_settings(), settings or {})
        interface.init()
        self.interface = interface
        self.settings = interface.get_settings()
        self.rules = Rules.of(rules, self.settings, fuel_share_weight)
        interface.set_rules(**self.rules.native_options())
        self.observation = observation
        interface.set_observation(observation)
        self.capture_distance = self.settings.get_float("capture_distance")
        self.record_track = record_track
        self.track = Track()
        self._observations: NDArray[np.float64] | None = interface.observe()
        # distance, (fuel_left evader, pursuer), captured, time; None after play_side, which
        # returns one side's info only: then read again when the other side's is asked for.
        self._status: tuple[float, tuple[float, float], bool, float] | None = None
        self._side_info: tuple[int, AgentInfo] | None = None
        self._outcome = 0  # the code of how the episode ended, 0 while it runs on
        self._unseeded_start = initial_seed(settings) if entropy_seed else None
        self._running = False
        # init() has drawn the first episode of the seed's sequence; the first reset plays it.
        self._first_episode_ready = True
        self._started()

    def reset(self, seed: int | None = None) -> NDArray[np.float64]:
        """Start an episode and return the raw observations, shape (2, K).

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
        observations = self._observations = self.interface.observe()
        self._started()
        self._running = True
        return observations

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

        The settings come with the snapshot; the rules and the observation kind stay this game's.
        Raises ValueError, changing nothing, unless ``state`` holds an intact snapshot of a single
        game that this version of zeb can read.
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
        self.rules = Rules.of(self.rules.name, self.settings, self.rules.fuel_share_weight)
        self.interface.set_rules(**self.rules.native_options())
        self.interface.set_observation(self.observation)
        self.capture_distance = self.settings.get_float("capture_distance")
        self._observations = self.interface.observe()
        self._started()

    def __getstate__(self) -> dict[str, Any]:
        # The settings object belongs to the interface, which pickles with them.
        state = self.__dict__.copy()
        del state["settings"]
        return state

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.__dict__.update(state)
        self.settings = self.interface.get_settings()
        self.interface.set_rules(**self.rules.native_options())
        self.interface.set_observation(self.observation)

    @property
    def observations(self) -> NDArray[np.float64]:
        """Both agents' latest raw observations, shape (2, K)."""
        if self._observations is None:
            self._observations = self.interface.observe()
        return self._observations

    def step(self, actions: NDArray[np.float64]) -> StepResult:
        """Apply the raw delta-v of both agents, shape (2, 3), and advance one time step.

        Raises RuntimeError before the first reset and after the episode has ended.
        """
        self.require_episode()
        observations, rewards, terminal, truncated, code, *status = self.interface.play(actions)
        ended = outcome_name(code)
        self._observations = observations
        self._running = ended is None
        self._status = tuple(status)  # type: ignore[assignment]
        self._side_info, self._outcome = None, code
        if self.record_track:
            self._record(rewards[PURSUER.index])
        return StepResult(observations, rewards, terminal, truncated, ended)

    def play_side(
        self,
        side: int,
        action: ArrayLike,
        action_factor: float,
        opponent_action: ArrayLike,
        divisor: NDArray[np.float64] | None,
        learner_reads: str | None = None,
        opponent_reads: str = GAME_OBSERVATION,
    ) -> SideStepResult:
        """One step in which agent ``side`` commands ``action * action_factor`` (km/s).

        The other agent commands ``opponent_action``, raw; both hold 3 values. Each side reads
        the first values of its raw row of the game's kind, as many as the kind it reads has
        (``learner_reads``, by default the game's kind; ``opponent_reads``, by default the
        game's 12 values). The side's observation is ``float32(raw / divisor)`` with a
        ``divisor`` of that length, else a float64 copy; the opponent's is raw. Raises
        RuntimeError as :meth:`step` does, and ValueError, before anything moves, for another
        number of values.
        """
        self.require_episode()
        learner_values = observation_size(learner_reads or self.observation)
        opponent_values = observation_size(opponent_reads)
        (observation, opponent_observation, reward, terminal, truncated, code, distance,
         fuel_left, captured, time, opponent_reward) = self.interface.play_side(
            side, action, action_factor, opponent_action, divisor, learner_values, opponent_values
        )  # fmt: skip
        self._observations = None
        self._running = code == 0
        info = AgentInfo(
            distance=distance, fuel_left=fuel_left, captured=captured, time=time, outcome=code
        )
        self._status, self._side_info, self._outcome = None, (side, info), code
        if self.record_track:
            self._status = self.interface.status()
            self._record(reward if side == PURSUER.index else opponent_reward)
        return SideStepResult(
            observation, opponent_observation, reward, terminal, truncated, info.copy()
        )

    def require_episode(self) -> None:
        """Raise RuntimeError unless an episode is running: reset, and not yet ended."""
        if not self._running:
            raise RuntimeError("step() called with no episode running: call reset() first")

    def info(self, agent_index: int) -> AgentInfo:
        """The latest info for agent 0 (evader) or 1 (pursuer)."""
        if self._status is None:
            side, side_info = self._side_info  # type: ignore[misc]
            if agent_index == side:
                return side_info.copy()  # type: ignore[return-value]
            self._status = self.interface.status()
        distance, fuel, captured, time = self._status
        return AgentInfo(
            distance=distance,
            fuel_left=fuel[agent_index],
            captured=captured,
            time=time,
            outcome=self._outcome,
        )

    def _started(self) -> None:
        """Read what the infos report at the start of an episode; start the track anew."""
        self._status, self._side_info, self._outcome = self.interface.status(), None, 0
        self.track.clear()
        if self.record_track:
            self._record(None)

    def _record(self, pursuer_reward: float | None) -> None:
        """Add the latest status to the track, with the step's pursuer reward if any."""
        distance, fuel, _, time = self._status  # type: ignore[misc]
        self.track.add(time, self.observations[PURSUER.index], distance, fuel, pursuer_reward)
