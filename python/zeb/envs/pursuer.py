"""The pursuer's side of the game as a Gymnasium environment, registered as ``zeb/Pursuer-v0``."""

from __future__ import annotations

from collections.abc import Mapping

from typing_extensions import Unpack

from zeb.core.settings import SettingValue
from zeb.core.sides import PURSUER
from zeb.envs.one_side import OneSideEnv
from zeb.envs.options import EnvOptions
from zeb.policies import Policy

__all__ = ["PursuerEnv"]


class PursuerEnv(OneSideEnv):
    """Train the pursuer ``red_sat`` alone against an evader driven by a fixed policy.

    ``settings``, ``scenario``, ``rules``, the spaces, the reward, the start, the end and the
    infos are those of the pursuer in :class:`zeb.PursuitEvasionEnv` (see there): the
    observation is the pursuer's 12 values, the action its delta-v, the reward its reward under
    ``rules`` (:mod:`zeb.core.rules`), ``terminated`` the end by capture or the pursuer's
    fuel-out, ``truncated`` the end of ``terminal_time``.

    ``evader`` is a policy in the sense of :mod:`zeb.policies` (a callable from the evader's raw
    observation to its raw delta-v, with an optional ``reset``) or the name of a baseline in
    ``zeb.policies.EVADER_POLICIES``; the default ``"passive"`` coasts. ``reset(seed=s)``
    reseeds the game and passes ``s`` to the evader's ``reset``. :meth:`step` raises
    RuntimeError before the first reset and after the episode has ended.

    ``gymnasium.make("zeb/Pursuer-v0", settings={...}, evader=...)`` builds one as well, and
    ``"zeb/Pursuer-contested-v0"`` one of scenario ``"contested"`` (:mod:`zeb.envs.registration`).

    The environment pickles and copies (``copy.copy`` too) with its game and its evader policy
    into an independent one that continues exactly as the original would.
    """

    side = PURSUER

    def __init__(
        self,
        settings: Mapping[str, SettingValue] | None = None,
        evader: Policy | str | None = None,
        **options: Unpack[EnvOptions],
    ) -> None:
        super().__init__(settings, evader, **options)

    @property
    def evader(self) -> Policy:
        """The policy that flies the evader."""
        return self.opponent
