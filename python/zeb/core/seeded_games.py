"""The games of a vector environment: a batch of a scenario, started from seeds as every vector
environment of zeb starts them.

Game i of a start with seed s plays ``random_seed`` s + i; the first start without a seed takes
the seed of :func:`zeb.core.game.initial_seed`, and later starts without one play each game's
next episode.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import TypedDict

import numpy as np
from numpy.typing import NDArray

from zeb.core.batch import BatchEnv
from zeb.core.game import game_seed, initial_seed
from zeb.core.observations import GAME_OBSERVATION
from zeb.core.rules import DEFAULT_RULES
from zeb.core.scenarios import DEFAULT_SCENARIO, scenario_settings
from zeb.core.settings import SettingValue

__all__ = ["GameOptions", "GamesOptions", "SeededGames"]


class GameOptions(TypedDict, total=False):
    """``scenario`` (:mod:`zeb.core.scenarios`, ``"default"`` by default), ``rules``
    (:mod:`zeb.core.rules`, ``"zero_sum"`` by default) and its ``fuel_share_weight`` (0 by
    default), and ``observation`` (:mod:`zeb.core.observations`, ``"game"`` by default): what
    an environment's games play, one game or many."""

    scenario: str
    rules: str
    fuel_share_weight: float
    observation: str


class GamesOptions(GameOptions, total=False):
    """:class:`GameOptions` and ``num_threads``, the batch's worker threads (the number of cores
    by default)."""

    num_threads: int | None


class SeededGames:
    """``num_envs`` games of ``scenario`` with ``settings`` on top, in :attr:`batch`."""

    def __init__(
        self,
        num_envs: int,
        settings: Mapping[str, SettingValue] | None = None,
        *,
        scenario: str = DEFAULT_SCENARIO,
        rules: str = DEFAULT_RULES,
        fuel_share_weight: float = 0.0,
        observation: str = GAME_OBSERVATION,
        num_threads: int | None = None,
    ) -> None:
        self.scenario = scenario
        self.settings = scenario_settings(scenario, settings)
        self.num_threads = num_threads
        self._rules = {
            "rules": rules,
            "observation": observation,
            "fuel_share_weight": fuel_share_weight,
        }
        self.batch = BatchEnv(num_envs, self.settings, None, num_threads, **self._rules)
        self.started = False

    def start(self, seed: int | None) -> NDArray[np.float64]:
        """New episodes in every game, and the raw observations (N, 2, K).

        With ``seed``, or on the first start with the seed of
        :func:`zeb.core.game.initial_seed`, a new batch of the same rules and observation kind
        whose game i plays ``random_seed`` seed + i; otherwise the games' own next episodes.
        """
        first = seed if seed is not None or self.started else initial_seed(self.settings)
        self.started = True
        if first is None:
            return self.batch.reset()
        count = self.batch.num_envs
        self.batch = BatchEnv(
            count, self.settings, game_seed(first), self.num_threads, **self._rules
        )
        return self.batch.observations()
