"""A batch of two-player games as both agents see them: normalised observations and actions."""

from __future__ import annotations

from collections.abc import Mapping

import numpy as np
from numpy.typing import NDArray
from typing_extensions import Unpack

from zeb.core.batch import BatchEnv
from zeb.core.game_spec import GameSpec
from zeb.core.seeded_games import GamesOptions, SeededGames
from zeb.core.settings import SettingValue
from zeb.core.sides import AGENTS
from zeb.envs.agent_view import AgentView

__all__ = ["BothSides"]


class BothSides:
    """``num_envs`` games in one :class:`zeb.BatchEnv`, with each agent's view of them.

    The games play ``scenario``'s settings with ``settings`` on top and are seeded as every
    vector environment of zeb (:class:`zeb.core.seeded_games.SeededGames`). Arrays are indexed
    by game, then agent in ``AGENTS`` order.
    """

    def __init__(
        self,
        num_envs: int,
        settings: Mapping[str, SettingValue] | None = None,
        **games: Unpack[GamesOptions],
    ) -> None:
        threads = games.pop("num_threads", None)
        self._games = SeededGames(num_envs, GameSpec.of(settings, **games), threads)
        self.scenario = self._games.scenario
        batch = self._games.batch
        self.num_envs = batch.num_envs
        self.views = {
            agent: AgentView(batch.settings, agent, observation=batch.observation)
            for agent in AGENTS
        }
        self._factors = np.array([self.views[agent].action_factor for agent in AGENTS])

    @property
    def batch(self) -> BatchEnv:
        """The games themselves."""
        return self._games.batch

    def start(self, seed: int | None) -> NDArray[np.float64]:
        """New episodes in every game (see :meth:`zeb.core.seeded_games.SeededGames.start`);
        their raw observations."""
        return self._games.start(seed)

    def raw_actions(self, normalised: NDArray[np.float64]) -> NDArray[np.float64]:
        """Km/s of normalised actions (N, 2, 3), in a new float64 array."""
        return normalised * self._factors[None, :, None]

    def observe(self, raw: NDArray[np.float64]) -> NDArray[np.float32]:
        """Both agents' normalised observations (N, 2, K) of raw ones."""
        return np.stack(
            [self.views[agent].observe(raw[:, index]) for index, agent in enumerate(AGENTS)],
            axis=1,
        )

    def states(self, raw: NDArray[np.float64]) -> NDArray[np.float32]:
        """Each game's global state (N, 2 K) of raw observations: both agents' normalised
        observations, the evader's then the pursuer's, as :meth:`zeb.PursuitEvasionEnv.state`
        gives it."""
        return self.observe(raw).reshape(len(raw), -1)
