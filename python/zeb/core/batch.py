"""N games stepped together in C++, on a pool of worker threads, with the GIL released.

Game ``i`` of a batch is exactly the single game (``_zeb_py.ZEBInterface``) built with the same
settings and ``random_seed = seed + i`` (modulo 2**32): constructing the batch is ``init()``
of every game, :meth:`BatchEnv.reset` is ``reset()``, and :meth:`BatchEnv.step` is one pass of
the training loop (``act``, ``get_observations``, ``get_rewards``, ``is_terminal``,
``is_truncated``). The results are bit-identical to the single games and do not depend on
the number of threads.

Arrays of one call, for N games and agent order ``blue_sat`` (0, evader), ``red_sat``
(1, pursuer):

- actions ``(N, 2, 3)`` float64: delta-v in km/s in each agent's local frame;
- observations ``(N, 2, K)`` float64, rewards ``(N, 2)`` float64 (the evader's is 0),
  terminations and truncations ``(N,)`` bool. K is 12, the game's own observation, unless
  ``observation="full"`` asks for the 18 of :mod:`zeb.core.observations`, computed in C++
  during the same calls.

:meth:`BatchEnv.play` is the same step with what environments report besides: each game's
outcome (see :mod:`zeb.core.rules`), distance, fuel left and clock, all filled in C++ during the
step (:class:`BatchReport`); :meth:`BatchEnv.status` gives the last three at any time.

``rules="zero_sum"`` makes the batch apply the training rules of :mod:`zeb.core.rules` in C++
instead (the evader's reward minus the pursuer's, the shaping distance limited, a charge at the
pursuer's fuel-out, and with ``fuel_share_weight`` a charge for the share of the budget spent);
the default ``"game"`` is the game exactly.

A game whose episode ended in one step is reset at the start of the next step (Gymnasium's
next-step autoreset): that step ignores its actions, and its row holds the new episode's
first observation, rewards 0 and both flags false.

A batch pickles and copies into an independent batch that continues exactly as the original
would; :meth:`BatchEnv.get_state` and :meth:`BatchEnv.set_state` give the same snapshot as bytes.
"""

from __future__ import annotations

import operator
import os
from collections.abc import Mapping
from typing import Any, NamedTuple, TypedDict

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBSettings
from zeb.core.copies import IndependentCopies
from zeb.core.native import _batch
from zeb.core.observations import GAME_OBSERVATION, observation_size
from zeb.core.rules import CAPTURE, GAME_RULES, Rules, outcome_code
from zeb.core.settings import SettingValue, make_settings

__all__ = [
    "BatchEnv",
    "BatchReport",
    "BatchStatus",
    "BatchStepResult",
    "SatStateArrays",
]

BatchStepResult = tuple[
    NDArray[np.float64], NDArray[np.float64], NDArray[np.bool_], NDArray[np.bool_]
]
"""observations (N, 2, K), rewards (N, 2), terminations (N,), truncations (N,)."""


class BatchStatus(NamedTuple):
    """What environments report of every game besides the step's results."""

    distances: NDArray[np.float64]  # (N,) km between the satellites
    fuel_left: NDArray[np.float64]  # (N, 2) each agent's delta-v budget left, km/s, never negative
    times: NDArray[np.float64]  # (N,) s since the episode started


class BatchReport(NamedTuple):
    """One step of every game (:meth:`BatchEnv.play`).

    For a game that starts a new episode in this step (autoreset), the new episode's first
    values, outcome 0.
    """

    observations: NDArray[np.float64]  # (N, 2, K)
    rewards: NDArray[np.float64]  # (N, 2)
    terminations: NDArray[np.bool_]  # (N,)
    truncations: NDArray[np.bool_]  # (N,)
    outcomes: NDArray[np.int8]  # (N,) codes: 0 runs on, else 1 + index in zeb.core.rules.OUTCOMES
    distances: NDArray[np.float64]  # (N,) km
    fuel_left: NDArray[np.float64]  # (N, 2) km/s
    times: NDArray[np.float64]  # (N,) s

    @property
    def captured(self) -> NDArray[np.bool_]:
        """(N,) whether the step captured the evader; a capture ends the episode on that step."""
        return self.outcomes == _CAPTURE_CODE


_CAPTURE_CODE = outcome_code(CAPTURE)
_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1
# The attributes that hold the native batch, and the keys they pickle as.
_NATIVE = ("_native", "_settings")
_PICKLED_NATIVE = ("snapshot", "num_threads")


class SatStateArrays(TypedDict):
    """Satellite states as arrays: ``(N, 2, ...)`` for all games, ``(2, ...)`` for one game."""

    r_j2000: NDArray[np.float64]  # (..., 2, 3) km
    v_j2000: NDArray[np.float64]  # (..., 2, 3) km/s
    dv_remain: NDArray[np.float64]  # (..., 2) km/s
    is_alive: NDArray[np.bool_]  # (..., 2)


_STATE_KEYS = tuple(SatStateArrays.__annotations__)


def _integer(name: str, value: object) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not a bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}") from None


def _at_least_one(name: str, value: object) -> int:
    number = _integer(name, value)
    if number < 1:
        raise ValueError(f"{name} must be at least 1, got {number}")
    return number


class BatchEnv(IndependentCopies):
    """``num_envs`` games built from one settings mapping, stepped together.

    ``settings`` maps setting keys to values (see :mod:`zeb.core.settings`); ``seed`` defaults to
    the ``random_seed`` setting (42 unless given); ``num_threads`` defaults to the number of
    cores. Invalid settings raise ValueError as ``init()`` does. ``rules`` is one of
    :data:`zeb.core.rules.RULES`, ``"game"`` by default, with its ``fuel_share_weight``;
    ``observation`` one of :data:`zeb.core.observations.OBSERVATIONS`, ``"game"`` by default.
    """

    # The kind of a batch pickled before there were kinds to choose.
    _observation: str = GAME_OBSERVATION

    def __init__(
        self,
        num_envs: int,
        settings: Mapping[str, SettingValue] | None = None,
        seed: int | None = None,
        num_threads: int | None = None,
        *,
        rules: str = GAME_RULES,
        observation: str = GAME_OBSERVATION,
        fuel_share_weight: float = 0.0,
    ) -> None:
        count = _at_least_one("num_envs", num_envs)
        default_threads = os.cpu_count() or 1
        threads = _at_least_one(
            "num_threads", default_threads if num_threads is None else num_threads
        )
        store = make_settings(settings)
        first_seed = store.get_int("random_seed") if seed is None else _integer("seed", seed)
        if not _INT32_MIN <= first_seed <= _INT32_MAX:
            raise ValueError(f"seed must fit in 32 bits, got {first_seed}")
        observation_size(observation)  # refuses an unknown kind
        self._settings = store
        self._rules = Rules.of(rules, store, fuel_share_weight)
        self._observation = observation
        self._native = _batch.GameBatch(
            store,
            count,
            first_seed,
            threads,
            **self._rules.native_options(),
            observation=observation,
        )

    @property
    def num_envs(self) -> int:
        return self._native.num_envs

    @property
    def num_threads(self) -> int:
        return self._native.num_threads

    @property
    def rules(self) -> str:
        """The rule set the batch plays: ``"game"`` or ``"zero_sum"``."""
        return self._rules.name

    @property
    def fuel_share_weight(self) -> float:
        """The rules' charge for spending the pursuer's whole budget (0: none)."""
        return self._rules.fuel_share_weight

    @property
    def observation(self) -> str:
        """The kind of the observations the batch returns (:mod:`zeb.core.observations`)."""
        return self._observation

    @property
    def seed(self) -> int:
        """The seed of game 0; game i uses ``seed + i``."""
        return self._native.seed

    @property
    def settings(self) -> ZEBSettings:
        """The batch's own settings store. Read it, do not change it: games read it at reset."""
        return self._settings

    def reset(self) -> NDArray[np.float64]:
        """A new episode in every game; returns the observations (N, 2, K)."""
        return self._native.reset()

    def step(self, actions: NDArray[np.float64]) -> BatchStepResult:
        """One step of every game, with next-step autoreset.

        ``actions`` must be a NumPy array of shape (N, 2, 3); other numeric dtypes are
        converted. Raises TypeError for other objects and ValueError for another shape, before
        any game moves.
        """
        return self._native.step(actions)

    def play(self, actions: NDArray[np.float64]) -> BatchReport:
        """:meth:`step`, also reporting each game's outcome and status; the same checks."""
        return BatchReport(*self._native.play(actions))

    def status(self) -> BatchStatus:
        """Every game's distance, fuel left and clock now, for example after a reset."""
        return BatchStatus(*self._native.status())

    def reset_ended(self) -> NDArray[np.float64]:
        """Start now the new episode of every game whose episode ended in the last step.

        Same-step autoreset: the next step then plays those games' actions in their new
        episode instead of ignoring them. Each game starts the same episode that its next-step
        autoreset would have. Returns every game's observations (N, 2, K).
        """
        return self._native.reset_ended()

    def reset_games(self, mask: NDArray[np.bool_]) -> NDArray[np.float64]:
        """Start now the next episode of every game where ``mask`` (N,) is true, ended or not.

        Each such game starts the episode its next-step autoreset, or its next :meth:`reset`,
        would have, and its pending autoreset is dropped; the others are left as they are.
        Returns every game's observations (N, 2, K). Raises ValueError for another shape.
        """
        return self._native.reset_games(np.asarray(mask, dtype=np.bool_))

    def observations(self) -> NDArray[np.float64]:
        """The current observations (N, 2, K), for example after :meth:`set_states`."""
        return self._native.observe()

    def times(self) -> NDArray[np.float64]:
        """Each game's simulated time since its episode started, s, shape (N,)."""
        return self._native.times()

    def autoreset_pending(self) -> NDArray[np.bool_]:
        """Which games ended their episode in the last step and reset at the next, shape (N,)."""
        return self._native.autoreset_pending()

    def get_state(self) -> bytes:
        """A snapshot of every game: settings, satellites, clocks, random engines, autoresets."""
        return self._native.get_state()

    def set_state(self, state: bytes) -> None:
        """Continue every game from a snapshot of :meth:`get_state` (this batch's or another's).

        The settings come with the snapshot. Raises ValueError, changing nothing, unless
        ``state`` is an intact snapshot of a batch of as many games, which this version of zeb
        can read.
        """
        self._native.set_state(state)

    def __getstate__(self) -> dict[str, Any]:
        # The games and their settings travel as the snapshot; plain attributes as they are.
        state = {key: value for key, value in self.__dict__.items() if key not in _NATIVE}
        return {**state, "snapshot": self.get_state(), "num_threads": self.num_threads}

    def __setstate__(self, state: dict[str, Any]) -> None:
        plain = {key: value for key, value in state.items() if key not in _PICKLED_NATIVE}
        self.__dict__.update(plain)
        self._settings = ZEBSettings()
        self._native = _batch.GameBatch(
            self._settings, state["snapshot"], state["num_threads"], self._observation
        )

    def get_states(self, index: int | None = None) -> SatStateArrays:
        """Copies of the satellite states of all games, or of game ``index``."""
        states = self._native.get_states(self._game(index))
        return SatStateArrays(
            r_j2000=states["r_j2000"],
            v_j2000=states["v_j2000"],
            dv_remain=states["dv_remain"],
            is_alive=states["is_alive"],
        )

    def set_states(self, states: Mapping[str, NDArray], index: int | None = None) -> None:
        """Restart all games, or game ``index``, from the given states at time 0.

        ``states`` holds the four arrays of :class:`SatStateArrays`, shaped for all games or for
        one. Like ``reset_with_states`` nothing is validated beyond the shapes; a pending
        autoreset of the game is dropped. Nothing changes if any array is refused.
        """
        missing = [key for key in _STATE_KEYS if key not in states]
        unknown = [key for key in states if key not in _STATE_KEYS]
        if missing or unknown:
            raise ValueError(
                f"states must have exactly the keys {', '.join(_STATE_KEYS)}; "
                f"missing {missing}, unknown {unknown}"
            )
        self._native.set_states(
            states["r_j2000"],
            states["v_j2000"],
            states["dv_remain"],
            states["is_alive"],
            self._game(index),
        )

    def _game(self, index: int | None) -> int | None:
        """``index`` as a game number in [0, N), negative ones counted from the end."""
        if index is None:
            return None
        game = _integer("index", index)
        if game < 0:
            game += self.num_envs
        if game < 0:
            raise IndexError(f"game index {index} is out of range for {self.num_envs} games")
        return game
