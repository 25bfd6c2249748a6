"""The two-player game for RLlib's multi-agent training, stepped in C++ on :class:`zeb.BatchEnv`.

RLlib's stock multi-agent runner steps one Python environment per sub-environment. Here one
:class:`SelfPlayVectorEnv` holds all ``num_envs_per_env_runner`` games of an environment
runner in a single :class:`zeb.BatchEnv`, and :class:`RLlibLoopEnvRunner` (RLlib's
``MultiAgentEnvRunner`` with its ``make_env`` replaced) builds it. Both agents, ``blue_sat``
(evader) and ``red_sat`` (pursuer), act in every step, with normalised spaces as in
:class:`zeb.PursuitEvasionEnv`; :func:`policy_for_agent` maps them to the RLlib modules
``"evader"`` and ``"pursuer"``.

Requires the ``ray`` extra.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

import gymnasium
import numpy as np
from numpy.typing import NDArray
from ray.rllib.env.multi_agent_env import MultiAgentEnv
from ray.rllib.env.vector.vector_multi_agent_env import VectorMultiAgentEnv
from typing_extensions import Unpack

from zeb.core.batch import BatchEnv
from zeb.core.rules import CAPTURE, outcome_name
from zeb.core.seeded_games import GamesOptions
from zeb.core.settings import SettingValue
from zeb.core.sides import AGENTS, SIDES
from zeb.envs.agent_view import AgentView
from zeb.train.ray.rllib_internals import RunnerInternals
from zeb.train.selfplay.games import BothSides

__all__ = [
    "LEAGUE",
    "MODULES",
    "REWARD_SCALE",
    "GameSpaces",
    "RLlibLoopEnvRunner",
    "SelfPlayVectorEnv",
    "policy_for_agent",
]

MODULES: dict[str, str] = {side.agent: side.role for side in SIDES}
"""The RLlib module (policy) that plays each agent: the side's role."""

LEAGUE = "league"
"""The key of ``env_config`` that holds a league's options (:mod:`zeb.train.selfplay.league`)."""

REWARD_SCALE = "reward_scale"
"""The key of ``env_config`` that holds what the learners' rewards are multiplied by
(:data:`zeb.train.defaults.RAY_REWARD_SCALE`)."""


def policy_for_agent(agent_id: str, episode: Any = None, **kwargs: Any) -> str:
    """RLlib's ``policy_mapping_fn``: ``red_sat`` to ``"pursuer"``, ``blue_sat`` to ``"evader"``."""
    return MODULES[agent_id]


class GameSpaces(MultiAgentEnv):
    """The agents and spaces of one game of the batch, as RLlib's runner reads them.

    It only describes a game: :class:`SelfPlayVectorEnv` steps them all.
    """

    def __init__(self, views: Mapping[str, AgentView]) -> None:
        super().__init__()
        self.possible_agents = list(AGENTS)
        self.agents = list(AGENTS)
        self.observation_spaces = {agent: views[agent].observation_space for agent in AGENTS}
        self.action_spaces = {agent: views[agent].action_space for agent in AGENTS}


class SelfPlayVectorEnv(VectorMultiAgentEnv):
    """``num_envs`` two-player games in one :class:`zeb.BatchEnv`, in RLlib's vector form.

    ``step`` takes a list of ``{agent: action}`` dicts, one per game, with actions in [-1, 1]
    (a missing agent does not thrust), and returns per-game dicts of observations, rewards,
    terminations and truncations (with ``"__all__"``) and infos. A game whose episode ended is
    reset at the start of the next step, whose dicts hold the new episode's first observations.
    On the step that ends an episode each agent's info holds ``outcome`` (see
    :mod:`zeb.core.rules`), ``captured`` (bool) and ``fuel_left`` (its own, km/s). ``rules`` is one
    of :data:`zeb.core.rules.RULES`, with its ``fuel_share_weight``; under the default
    ``"zero_sum"`` the evader's reward is minus the pursuer's. The games play ``scenario``'s
    settings with ``settings`` on top, as :class:`zeb.PursuitEvasionEnv` does. ``observation``
    is the kind both agents see (:mod:`zeb.core.observations`); ``games`` holds the games
    as both agents see them (:class:`zeb.train.selfplay.games.BothSides`).

    Seeded as every vector environment of zeb (:class:`zeb.core.seeded_games.SeededGames`):
    ``reset(seed=s)`` rebuilds the games, game i with ``random_seed`` s + i; without a seed the
    first reset draws one as :mod:`zeb.core.game` describes. :class:`RLlibLoopEnvRunner` gives
    each runner a seed of its own games.
    """

    metadata: dict[str, Any] = {"autoreset_mode": "next_step"}

    def __init__(
        self,
        num_envs: int,
        settings: Mapping[str, SettingValue] | None = None,
        **games: Unpack[GamesOptions],
    ) -> None:
        super().__init__()
        games.setdefault("num_threads", 1)  # a runner's games on its own core
        self.games = BothSides(num_envs, settings, **games)
        self.scenario = self.games.scenario
        self.num_envs = self.games.num_envs
        spaces = GameSpaces(self.games.views)
        self.envs = [spaces] * self.num_envs
        self.single_observation_spaces = spaces.observation_spaces
        self.single_action_spaces = spaces.action_spaces
        self.single_observation_space = gymnasium.spaces.Dict(spaces.observation_spaces)
        self.single_action_space = gymnasium.spaces.Dict(spaces.action_spaces)

    @property
    def batch(self) -> BatchEnv:
        """The games themselves."""
        return self.games.batch

    def reset(
        self, *, seed: int | None = None, options: dict[str, Any] | None = None
    ) -> tuple[list[dict[str, NDArray]], list[dict[str, dict]]]:
        """New episodes in every game."""
        super().reset(seed=seed)
        raw = self.games.start(seed)
        return self._observations(raw), [{} for _ in range(self.num_envs)]

    def step(self, actions: list[dict[str, Any]]) -> tuple[list, list, list, list, list]:
        """One step of every game; games that ended in the previous step start a new episode."""
        normalised = np.zeros((self.num_envs, 2, 3))
        for game, chosen in enumerate(actions):
            for index, agent in enumerate(AGENTS):
                if agent in chosen:
                    normalised[game, index] = chosen[agent]
        report = self.batch.play(self.games.raw_actions(normalised))
        raw, rewards, terminations, truncations = report[:4]
        infos: list[dict[str, dict]] = [{} for _ in range(self.num_envs)]
        for game in np.flatnonzero(report.outcomes):
            end = outcome_name(report.outcomes[game])
            infos[game] = {
                agent: {
                    "outcome": end,
                    "captured": end == CAPTURE,
                    "fuel_left": float(report.fuel_left[game, index]),
                }
                for index, agent in enumerate(AGENTS)
            }
        reward_dicts = [
            {agent: float(rewards[game, index]) for index, agent in enumerate(AGENTS)}
            for game in range(self.num_envs)
        ]
        return (
            self._observations(raw),
            reward_dicts,
            _flags(terminations),
            _flags(truncations),
            infos,
        )

    def _observations(self, raw: NDArray[np.float64]) -> list[dict[str, NDArray]]:
        seen = self.games.observe(raw)
        return [
            {agent: seen[game, index] for index, agent in enumerate(AGENTS)}
            for game in range(self.num_envs)
        ]


def _flags(values: NDArray[np.bool_]) -> list[dict[str, bool]]:
    return [{AGENTS[0]: flag, AGENTS[1]: flag, "__all__": flag} for flag in values.tolist()]


class RLlibLoopEnvRunner(RunnerInternals):
    """RLlib's multi-agent environment runner, sampling with RLlib's own loop, on one
    :class:`SelfPlayVectorEnv`: the base of zeb's bulk runner
    (:class:`zeb.train.ray.bulk_runner.BulkEnvRunner`), and what it is measured against.

    ``config.env_config`` holds the games' ``scenario`` (a name of
    :data:`zeb.core.scenarios.SCENARIOS`), their ``settings`` on top of it (a mapping of setting
    keys), their ``rules``, ``fuel_share_weight`` and ``observation``, the options of a league
    (:data:`LEAGUE`, which only the bulk runner plays) and the learners' reward scale
    (:data:`REWARD_SCALE`, which only the bulk runner applies: RLlib's loop would report the
    scaled returns); ``config.num_envs_per_env_runner`` is their number. With ``config.seed`` =
    s, runner k's N games play the seeds (s + k) N + i, i < N: no two runners share a game.
    """

    def make_env(self) -> None:
        if self.env is not None:
            self.env.close()
        games = dict(self.config.env_config)
        settings = games.pop("settings", None)
        games.pop(LEAGUE, None)
        games.pop(REWARD_SCALE, None)
        self.env = SelfPlayVectorEnv(self.config.num_envs_per_env_runner, settings, **games)
        self.num_envs = self.env.num_envs
        if self.config.seed is not None:
            # RLlib seeds runner k with s + k; its games take the next N seeds from there on.
            self.games_seed = (self.config.seed + (self.worker_index or 0)) * self.num_envs
        self.needs_initial_reset = True
