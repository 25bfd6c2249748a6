"""The games of a vector environment: a batch of a scenario, started from seeds as every vector
environment of zeb starts them.

Game i of a start with seed s plays ``random_seed`` s + i; the first start without a seed takes
the seed of :func:`zeb.core.game.initial_seed`, and later starts without one play each game's
next episode.
"""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

from zeb.core.batch import BatchEnv
from zeb.core.game import game_seed, initial_seed
from zeb.core.game_spec import GameOptions, GameSpec
from zeb.core.settings import SettingValue

__all__ = ["GamesOptions", "SeededGames"]


class GamesOptions(GameOptions, total=False):
    """:class:`~zeb.core.game_spec.GameOptions` and ``num_threads``, the batch's worker threads
    (the number of cores by default)."""

    num_threads: int | None


class SeededGames:
    """``num_envs`` games of ``game`` (:class:`~zeb.core.game_spec.GameSpec`), in :attr:`batch`,
    on ``num_threads`` worker threads (the number of cores by default)."""

    def __init__(self, num_envs: int, game: GameSpec, num_threads: int | None = None) -> None:
        self.game = game
        self.num_threads = num_threads
        self.batch = self._batch(num_envs, None)
        self.started = False

    @property
    def scenario(self) -> str:
        """The scenario played."""
        return self.game.scenario

    @property
    def settings(self) -> dict[str, SettingValue]:
        """The settings of the games: the scenario's with the game's own on top."""
        return self.game.game_settings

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
        self.batch = self._batch(self.batch.num_envs, game_seed(first))
        return self.batch.observations()

    def _batch(self, num_envs: int, seed: int | None) -> BatchEnv:
        game = self.game
        return BatchEnv(
            num_envs,
            game.game_settings,
            seed,
            self.num_threads,
            rules=game.rules,
            observation=game.observation,
            fuel_share_weight=game.fuel_share_weight,
        )
