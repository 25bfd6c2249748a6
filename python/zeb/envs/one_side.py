"""One side of the game as a Gymnasium environment, the other side driven by a policy."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, Callable, ClassVar

import gymnasium
from numpy.typing import ArrayLike, NDArray
from typing_extensions import Unpack

from zeb.core.observations import observation_size, widest_observation
from zeb.core.settings import SettingValue
from zeb.core.sides import Side
from zeb.envs.agent_view import AgentView
from zeb.envs.options import EnvOptions, env_setup
from zeb.envs.rendered_game import RenderedGame
from zeb.policies import Policy, resolve_policy, seen_by
from zeb.viz.render import RENDER_FPS, RENDER_MODES

__all__ = ["OneSideEnv"]


class OneSideEnv(RenderedGame, gymnasium.Env):
    """The side :attr:`side` learns; the opponent is a policy or a policy's name.

    Subclasses name the side; the opponent defaults to the other side's ``default_opponent``.
    """

    metadata: dict[str, Any] = {"render_modes": list(RENDER_MODES), "render_fps": RENDER_FPS}
    side: ClassVar[Side]

    def __init__(
        self,
        settings: Mapping[str, SettingValue] | None,
        opponent: Policy | Callable[..., Any] | str | None,
        **options: Unpack[EnvOptions],
    ) -> None:
        setup = env_setup(type(self).__name__, settings, options)
        game, other = setup.game, self.side.other
        self.opponent: Policy = resolve_policy(
            other.default_opponent if opponent is None else opponent, other, game
        )
        self._observation = game.observation
        # The game observes the widest kind either side reads; each reads its own part.
        played = widest_observation(game.observation, self.opponent.observation)
        self._start_game(game.observed_as(played), setup.render_mode)
        self._view = AgentView(
            self.game.settings,
            self.side,
            normalized_actions=setup.normalized_actions,
            normalized_observations=setup.normalized_observations,
            observation=game.observation,
            text_outcome=setup.text_outcome,
        )
        self.observation_space = self._view.observation_space
        self.action_space = self._view.action_space
        # What the opponent's policy sees next: its raw values after the latest step.
        self._opponent_observation = seen_by(self.opponent, self.game.observations[other.index])

    @property
    def rules(self) -> str:
        """The rule set played: ``"game"`` or ``"zero_sum"`` (see :mod:`zeb.core.rules`)."""
        return self.game.rules.name

    def reset(
        self, *, seed: int | None = None, options: dict | None = None
    ) -> tuple[NDArray, dict[str, Any]]:
        super().reset(seed=seed)
        raw = self.game.reset(seed)
        self._opponent_observation = seen_by(self.opponent, raw[self.side.other.index])
        self.opponent.reset(seed)
        self._refresh()
        side = self.side.index
        learner = raw[side, : observation_size(self._observation)]
        return self._view.observe(learner), self._view.report(self.game.info(side))

    def step(self, action: ArrayLike) -> tuple[NDArray, float, bool, bool, dict[str, Any]]:
        view = self._view
        result = self.game.play_side(
            self.side.index,
            action,
            view.action_factor,
            self.opponent(self._opponent_observation),
            view.observation_divisor,
            self._observation,
            self.opponent.observation,
        )
        self._opponent_observation = result.opponent_observation
        self._refresh()
        info = self._view.report(result.info)
        return result.observation, result.reward, result.terminated, result.truncated, info
