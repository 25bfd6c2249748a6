"""Either side of N games as one Gymnasium vector environment, stepped in C++.

:class:`PursuerVectorEnv` is :class:`zeb.PursuerEnv` vectorised on :class:`zeb.BatchEnv`, and
:class:`EvaderVectorEnv` is :class:`zeb.EvaderEnv` vectorised: the same settings, rules,
spaces, rewards, end conditions and infos, with Gymnasium's next-step autoreset. Seeded with
``reset(seed=s)``, game ``i`` is the game that the single environment's ``reset(seed=s + i)``
plays, so each replays a ``gymnasium.vector.SyncVectorEnv`` over its single environment reset
with the same seed, bit for bit (given an opponent policy that answers a batch row for row as
it answers each row alone, as the deterministic baselines do), many times faster. The first
``reset()`` without a seed draws one as :mod:`zeb.core.game` describes.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, Callable, ClassVar

import gymnasium
import numpy as np
from gymnasium.vector import AutoresetMode
from gymnasium.vector.utils import batch_space
from numpy.typing import ArrayLike, NDArray
from typing_extensions import Unpack

from zeb.core.batch import BatchEnv, BatchReport
from zeb.core.copies import IndependentCopies
from zeb.core.observations import game_values
from zeb.core.rules import outcome_names
from zeb.core.seeded_games import GamesOptions, SeededGames
from zeb.core.settings import SettingValue
from zeb.core.sides import EVADER, PURSUER, Side
from zeb.envs.agent_view import AgentView
from zeb.envs.options import VectorEnvOptions
from zeb.policies import reset_policy, resolve_policy

__all__ = ["EvaderVectorEnv", "PursuerVectorEnv", "VectorPolicy"]

VectorPolicy = Callable[[NDArray[np.float64]], ArrayLike]
"""Raw observations of one agent in every game, (N, 12), to its raw delta-v (N, 3) in km/s."""


class SideVectorEnv(IndependentCopies, gymnasium.vector.VectorEnv):
    """The side :attr:`side` of ``num_envs`` games learns; a vectorised policy flies the other.

    Subclasses name the side and the opponent's default policy. Each game's clock and pending
    autoreset are the batch's own, so states set through :attr:`batch` show at once. The
    environment pickles and copies with its games and its opponent policy (which must then
    pickle too) into an independent one that continues exactly as the original would.
    """

    metadata: dict[str, Any] = {"autoreset_mode": AutoresetMode.NEXT_STEP}
    side: ClassVar[Side]
    scenario: str
    """The scenario played (:data:`zeb.core.scenarios.SCENARIOS`)."""

    def __init__(
        self,
        num_envs: int,
        settings: Mapping[str, SettingValue] | None,
        opponent: VectorPolicy | str | None,
        *,
        normalized_actions: bool = True,
        normalized_observations: bool = True,
        **games: Unpack[GamesOptions],
    ) -> None:
        self._games = SeededGames(num_envs, settings, **games)
        self.scenario = self._games.scenario
        self.num_envs = self._games.batch.num_envs
        store = self._games.batch.settings
        other = self.side.other
        self.opponent: VectorPolicy = resolve_policy(
            other.default_opponent if opponent is None else opponent, other, store
        )
        self._view = AgentView(
            store,
            self.side,
            normalized_actions=normalized_actions,
            normalized_observations=normalized_observations,
            observation=self._games.batch.observation,
        )
        self.single_observation_space = self._view.observation_space
        self.single_action_space = self._view.action_space
        self.observation_space = batch_space(self.single_observation_space, self.num_envs)
        self.action_space = batch_space(self.single_action_space, self.num_envs)

    @property
    def rules(self) -> str:
        """The rule set played: ``"game"`` or ``"zero_sum"`` (see :mod:`zeb.core.rules`)."""
        return self._games.batch.rules

    def reset(
        self, *, seed: int | None = None, options: dict[str, Any] | None = None
    ) -> tuple[NDArray, dict[str, Any]]:
        """New episodes in every game; ``seed`` rebuilds game i with ``random_seed`` seed + i."""
        super().reset(seed=seed)
        raw = self._games.start(seed)
        reset_policy(self.opponent, seed)
        return self._view.observe(raw[:, self.side.index]), self._infos(None)

    def step(
        self, actions: ArrayLike
    ) -> tuple[NDArray, NDArray[np.float64], NDArray[np.bool_], NDArray[np.bool_], dict[str, Any]]:
        """One step of every game; games that ended in the previous step start a new episode.

        Raises RuntimeError before the first reset.
        """
        if not self._games.started:
            raise RuntimeError("step() called with no episode running: call reset() first")
        side, other = self.side.index, self.side.other.index
        raw_actions = np.zeros((self.num_envs, 2, 3))
        raw_actions[:, side] = self._checked("actions", actions) * self._view.action_factor
        opponent_actions = self.opponent(game_values(self._games.batch.observations()[:, other]))
        raw_actions[:, other] = self._checked(
            f"the {self.side.other.role}'s actions", opponent_actions
        )
        restarted = np.flatnonzero(self._games.batch.autoreset_pending())
        report = self._games.batch.play(raw_actions)
        if len(restarted):
            # Those games start a new episode: the opponent forgets them, as at a reset.
            reset_policy(self.opponent, rows=restarted)
        observations = self._view.observe(report.observations[:, side])
        infos = self._infos(report)
        rewards = report.rewards[:, side].copy()
        return observations, rewards, report.terminations, report.truncations, infos

    @property
    def batch(self) -> BatchEnv:
        """The games themselves, for example to read or set satellite states."""
        return self._games.batch

    def _checked(self, name: str, actions: ArrayLike) -> NDArray[np.float64]:
        array = np.asarray(actions, dtype=np.float64)
        if array.shape != (self.num_envs, 3):
            raise ValueError(
                f"{name} must have shape (N, 3) = ({self.num_envs}, 3), got {array.shape}"
            )
        return array

    def _infos(self, report: BatchReport | None) -> dict[str, Any]:
        """The infos after ``report``'s step, or after a reset without one."""
        status = self._games.batch.status() if report is None else report
        outcomes = None if report is None else report.outcomes
        infos: dict[str, Any] = {
            "distance": status.distances,
            "fuel_left": status.fuel_left[:, self.side.index].copy(),
            "captured": (
                np.zeros(self.num_envs, dtype=np.bool_) if report is None else report.captured
            ),
            "time": status.times,
        }
        everywhere = np.ones(self.num_envs, dtype=np.bool_)
        for key in list(infos):
            infos[f"_{key}"] = everywhere.copy()
        if outcomes is not None and outcomes.any():
            infos["outcome"], infos["_outcome"] = outcome_names(outcomes), outcomes != 0
        return infos


class PursuerVectorEnv(SideVectorEnv):
    """Train the pursuer ``red_sat`` in ``num_envs`` games against a vectorised evader.

    ``evader`` maps the evaders' raw game observations, shape (N, 12) in km, km/s and rad, to
    their raw delta-v, shape (N, 3) in km/s, or names a baseline of
    ``zeb.policies.EVADER_POLICIES``; the default ``"passive"`` does not thrust. If it has
    ``reset``, :meth:`reset` calls it with the seed, as ``PursuerEnv`` does, and each autoreset
    calls it with ``rows`` set to the games that start anew. ``scenario``, ``rules``,
    ``fuel_share_weight``, ``observation``, ``normalized_actions`` and
    ``normalized_observations`` are those of ``PursuerEnv``. ``num_threads`` defaults to the
    number of cores. Infos hold ``distance``, ``fuel_left``, ``captured`` and ``time`` per game,
    and ``outcome`` for the games whose episode ended, with their ``_key`` masks, as a
    ``SyncVectorEnv`` gathers them; ``reset`` ignores ``options``.
    """

    side = PURSUER

    def __init__(
        self,
        num_envs: int,
        settings: Mapping[str, SettingValue] | None = None,
        evader: VectorPolicy | str | None = None,
        **options: Unpack[VectorEnvOptions],
    ) -> None:
        super().__init__(num_envs, settings, evader, **options)

    @property
    def evader(self) -> VectorPolicy:
        """The vectorised policy that flies the evaders."""
        return self.opponent


class EvaderVectorEnv(SideVectorEnv):
    """Train the evader ``blue_sat`` in ``num_envs`` games against a vectorised pursuer.

    The mirror of :class:`PursuerVectorEnv` over :class:`zeb.EvaderEnv`: ``pursuer`` is a
    vectorised policy or a name of ``zeb.policies.PURSUER_POLICIES``, by default
    ``"closing"``, whose per-game memory is forgotten at each game's autoreset.
    """

    side = EVADER

    def __init__(
        self,
        num_envs: int,
        settings: Mapping[str, SettingValue] | None = None,
        pursuer: VectorPolicy | str | None = None,
        **options: Unpack[VectorEnvOptions],
    ) -> None:
        super().__init__(num_envs, settings, pursuer, **options)

    @property
    def pursuer(self) -> VectorPolicy:
        """The vectorised policy that flies the pursuers."""
        return self.opponent
