"""One side of the game as a Gymnasium environment, the other side driven by a policy."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, ClassVar

import gymnasium
import numpy as np
from numpy.typing import ArrayLike, NDArray

from zeb.agent_view import AgentView
from zeb.agents import AGENTS, ROLES
from zeb.game import AgentInfo, Game
from zeb.policies import Policy, policy_action, reset_policy, resolve_policy
from zeb.render import RENDER_FPS, RENDER_MODES, EpisodeRenderer
from zeb.rules import DEFAULT_RULES
from zeb.settings import SettingValue
from zeb.snapshots import IndependentCopies

__all__ = ["OneSideEnv"]


class OneSideEnv(IndependentCopies, gymnasium.Env):
    """The side ``agent_index`` learns; the opponent is a policy or a policy's name.

    Subclasses name the side (:attr:`agent_index`) and the opponent's default policy.
    """

    metadata: dict[str, Any] = {"render_modes": list(RENDER_MODES), "render_fps": RENDER_FPS}
    agent_index: ClassVar[int]
    default_opponent: ClassVar[str]

    def __init__(
        self,
        settings: Mapping[str, SettingValue] | None,
        opponent: Policy | str | None,
        *,
        rules: str = DEFAULT_RULES,
        normalized_actions: bool = True,
        normalized_observations: bool = True,
        render_mode: str | None = None,
    ) -> None:
        self._renderer = EpisodeRenderer(render_mode)
        self.game = Game(settings, rules, record_track=render_mode is not None, entropy_seed=True)
        self.render_mode = render_mode
        self._opponent_index = 1 - self.agent_index
        self.opponent: Policy = resolve_policy(
            self.default_opponent if opponent is None else opponent,
            AGENTS[self._opponent_index],
            self.game.settings,
            ROLES[self._opponent_index],
        )
        self._view = AgentView(
            self.game.settings,
            AGENTS[self.agent_index],
            normalized_actions=normalized_actions,
            normalized_observations=normalized_observations,
        )
        self.observation_space = self._view.observation_space
        self.action_space = self._view.action_space

    @property
    def rules(self) -> str:
        """The rule set played: ``"game"`` or ``"zero_sum"`` (see :mod:`zeb.rules`)."""
        return self.game.rules.name

    def reset(
        self, *, seed: int | None = None, options: dict | None = None
    ) -> tuple[NDArray, AgentInfo]:
        super().reset(seed=seed)
        raw = self.game.reset(seed)
        reset_policy(self.opponent, seed)
        self._renderer.refresh(self.game)
        return self._view.observe(raw[self.agent_index]), self.game.info(self.agent_index)

    def step(self, action: ArrayLike) -> tuple[NDArray, float, bool, bool, AgentInfo]:
        game, side, other = self.game, self.agent_index, self._opponent_index
        raw_actions = np.empty((2, 3))
        raw_actions[side] = self._view.raw_action(action)
        raw_actions[other] = policy_action(self.opponent, game.observations[other])
        result = game.step(raw_actions)
        self._renderer.refresh(game)
        return (
            self._view.observe(result.observations[side]),
            result.rewards[side],
            result.terminal,
            result.truncated,
            game.info(side),
        )

    def render(self) -> NDArray[np.uint8] | None:
        return self._renderer.render(self.game)

    def close(self) -> None:
        self._renderer.close()
