"""The evader's side of the game as a Gymnasium environment, registered as ``zeb/Evader-v0``."""

from __future__ import annotations

from collections.abc import Mapping

from typing_extensions import Unpack

from zeb.core.settings import SettingValue
from zeb.core.sides import EVADER
from zeb.envs.one_side import OneSideEnv
from zeb.envs.options import EnvOptions
from zeb.policies import Policy

__all__ = ["EvaderEnv"]


class EvaderEnv(OneSideEnv):
    """Train the evader ``blue_sat`` alone against a pursuer driven by a fixed policy.

    The mirror of :class:`zeb.PursuerEnv`: ``settings``, ``scenario``, ``rules``, the spaces,
    the start, the end and the infos are those of the evader in :class:`zeb.PursuitEvasionEnv`.
    The reward is the evader's under ``rules`` (:mod:`zeb.core.rules`): minus the pursuer's
    under the default ``"zero_sum"``, always 0 under ``"game"``.

    ``pursuer`` is a policy in the sense of :mod:`zeb.policies` or the name of a baseline in
    ``zeb.policies.PURSUER_POLICIES``; the default ``"closing"`` flies Clohessy–Wiltshire
    intercepts. ``reset(seed=s)`` reseeds the game and passes ``s`` to the pursuer's ``reset``.
    :meth:`step` raises RuntimeError before the first reset and after the episode has ended.

    ``gymnasium.make("zeb/Evader-v0", settings={...}, pursuer=...)`` builds one as well, and
    ``"zeb/Evader-contested-v0"`` one of scenario ``"contested"`` (:mod:`zeb.envs.registration`).
    """

    side = EVADER

    def __init__(
        self,
        settings: Mapping[str, SettingValue] | None = None,
        pursuer: Policy | str | None = None,
        **options: Unpack[EnvOptions],
    ) -> None:
        super().__init__(settings, pursuer, **options)

    @property
    def pursuer(self) -> Policy:
        """The policy that flies the pursuer."""
        return self.opponent
