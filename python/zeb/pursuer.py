"""The pursuer's side of the game as a Gymnasium environment, registered as ``zeb/Pursuer-v0``."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

import gymnasium
import numpy as np
from numpy.typing import ArrayLike, NDArray

from zeb.agent_view import AgentView
from zeb.game import AgentInfo, Game
from zeb.policies import Passive, Policy, policy_action, reset_policy
from zeb.render import RENDER_FPS, RENDER_MODES, EpisodeRenderer
from zeb.settings import SettingValue

__all__ = ["PursuerEnv"]

_EVADER, _PURSUER = 0, 1


class PursuerEnv(gymnasium.Env):
    """Train the pursuer ``red_sat`` alone against an evader driven by a fixed policy.

    ``settings``, the spaces, the reward, the start, the end and the infos are those of the
    pursuer in :class:`zeb.PursuitEvasionEnv` (see there): the observation is the pursuer's 12
    values, the action its delta-v, the reward its reward, ``terminated`` the capture or the
    pursuer's fuel-out, ``truncated`` the end of ``terminal_time``.

    ``evader`` is a policy in the sense of :mod:`zeb.policies`: a callable from the evader's raw
    observation (12 values, km, km/s, rad) to its raw delta-v (km/s), with an optional
    ``reset(seed=None)``. The default coasts (``zeb.policies.Passive``). ``reset(seed=s)``
    reseeds the game and passes ``s`` to the evader's ``reset``.

    ``gymnasium.make("zeb/Pursuer-v0", settings={...}, evader=...)`` builds one as well.
    """

    metadata: dict[str, Any] = {"render_modes": list(RENDER_MODES), "render_fps": RENDER_FPS}

    def __init__(
        self,
        settings: Mapping[str, SettingValue] | None = None,
        evader: Policy | None = None,
        *,
        normalized_actions: bool = True,
        normalized_observations: bool = True,
        render_mode: str | None = None,
    ) -> None:
        self._renderer = EpisodeRenderer(render_mode)
        self.game = Game(settings)
        self.evader: Policy = evader if evader is not None else Passive()
        self.render_mode = render_mode
        self._view = AgentView(
            self.game.settings,
            "red_sat",
            normalized_actions=normalized_actions,
            normalized_observations=normalized_observations,
        )
        self.observation_space = self._view.observation_space
        self.action_space = self._view.action_space

    def reset(
        self, *, seed: int | None = None, options: dict | None = None
    ) -> tuple[NDArray, AgentInfo]:
        super().reset(seed=seed)
        raw = self.game.reset(seed)
        reset_policy(self.evader, seed)
        self._renderer.refresh(self.game)
        return self._view.observe(raw[_PURSUER]), self.game.info(_PURSUER)

    def step(self, action: ArrayLike) -> tuple[NDArray, float, bool, bool, AgentInfo]:
        evader_action = policy_action(self.evader, self.game.observations[_EVADER])
        raw_actions = np.stack([evader_action, self._view.raw_action(action)])
        result = self.game.step(raw_actions)
        self._renderer.refresh(self.game)
        return (
            self._view.observe(result.observations[_PURSUER]),
            float(result.rewards[_PURSUER]),
            result.terminal,
            result.truncated,
            self.game.info(_PURSUER),
        )

    def render(self) -> NDArray[np.uint8] | None:
        return self._renderer.render(self.game)

    def close(self) -> None:
        self._renderer.close()
