"""Either side of N games as one Gymnasium vector environment, stepped in C++.

:class:`PursuerVectorEnv` is :class:`zeb.PursuerEnv` vectorised on :class:`zeb.BatchEnv`, and
:class:`EvaderVectorEnv` is :class:`zeb.EvaderEnv` vectorised: the same settings, rules,
spaces, rewards, end conditions and infos, with any of Gymnasium's three autoreset modes
(next-step by default). Seeded with ``reset(seed=s)``, game ``i`` is the game that the single
environment's ``reset(seed=s + i)`` plays, so each replays a ``gymnasium.vector.SyncVectorEnv``
over its single environment reset with the same seed and autoreset mode, bit for bit (given an
opponent policy that answers a batch row for row as it answers each row alone, as the
deterministic baselines do), many times faster. The first ``reset()`` without a seed draws one
as :mod:`zeb.core.game` describes. Both are thin adapters over :class:`zeb.engine.SideEngine`.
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

from zeb.core.batch import BatchEnv, BatchReport, BatchStatus
from zeb.core.copies import IndependentCopies
from zeb.core.game import Track
from zeb.core.game_spec import GameSpec
from zeb.core.seeded_games import GamesOptions
from zeb.core.settings import SettingValue
from zeb.core.sides import EVADER, PURSUER, Side
from zeb.engine import SideEngine
from zeb.envs.agent_view import AgentView
from zeb.envs.options import VectorEnvOptions, check_options
from zeb.policies import Policy
from zeb.viz.render import RENDER_FPS, EpisodeRenderer

__all__ = ["EvaderVectorEnv", "PursuerVectorEnv"]


class SideVectorEnv(IndependentCopies, gymnasium.vector.VectorEnv):
    """The side :attr:`side` of ``num_envs`` games learns; a vectorised policy flies the other.

    A Gymnasium adapter over :class:`zeb.engine.SideEngine`: it scales actions and
    observations (:class:`~zeb.envs.agent_view.AgentView`) and gathers infos. Subclasses name
    the side. ``autoreset_mode`` is one of Gymnasium's three (``AutoresetMode`` or its value),
    kept as the attribute of that name and in :attr:`metadata`: with ``DISABLED``,
    ``reset(options={"reset_mask": mask})`` starts the next episode of the games in ``mask``
    (without a seed). ``render_mode="rgb_array"`` draws the first game's episode so far. Each
    game's clock and pending autoreset are the batch's own, so states set through
    :attr:`batch` show at once. The environment pickles and copies with its games and its
    opponent policy (which must then pickle too) into an independent one that continues
    exactly as the original would.
    """

    metadata: dict[str, Any] = {
        "autoreset_mode": AutoresetMode.NEXT_STEP,
        "render_modes": ["rgb_array"],
        "render_fps": RENDER_FPS,
    }
    side: ClassVar[Side]
    scenario: str
    """The scenario played (:data:`zeb.core.scenarios.SCENARIOS`)."""

    def __init__(
        self,
        num_envs: int,
        settings: Mapping[str, SettingValue] | None,
        opponent: Policy | Callable[..., Any] | str | None,
        *,
        normalized_actions: bool = True,
        normalized_observations: bool = True,
        text_outcome: bool = False,
        autoreset_mode: AutoresetMode | str = AutoresetMode.NEXT_STEP,
        render_mode: str | None = None,
        **games: Unpack[GamesOptions],
    ) -> None:
        check_options(type(self).__name__, games, VectorEnvOptions)
        self._renderer = EpisodeRenderer(render_mode, self.metadata["render_modes"])
        mode = AutoresetMode(autoreset_mode)
        threads = games.pop("num_threads", None)
        self._engine = SideEngine(
            num_envs,
            self.side,
            opponent,
            GameSpec.of(settings, **games),
            autoreset_mode=mode.value,
            num_threads=threads,
        )
        self.autoreset_mode = mode
        self.metadata = {**self.metadata, "autoreset_mode": mode}
        self.render_mode = render_mode
        self._track = Track()
        self.scenario = self._engine.scenario
        self.num_envs = self._engine.num_envs
        self._view = AgentView(
            self._engine.batch.settings,
            self.side,
            normalized_actions=normalized_actions,
            normalized_observations=normalized_observations,
            observation=self._engine.observation,
            text_outcome=text_outcome,
        )
        self.single_observation_space = self._view.observation_space
        self.single_action_space = self._view.action_space
        self.observation_space = batch_space(self.single_observation_space, self.num_envs)
        self.action_space = batch_space(self.single_action_space, self.num_envs)

    @property
    def opponent(self) -> Policy:
        """The vectorised policy that flies the other side."""
        return self._engine.opponent

    @property
    def rules(self) -> str:
        """The rule set played: ``"game"`` or ``"zero_sum"`` (see :mod:`zeb.core.rules`)."""
        return self._engine.batch.rules

    @property
    def batch(self) -> BatchEnv:
        """The games themselves, for example to read or set satellite states."""
        return self._engine.batch

    def reset(
        self, *, seed: int | None = None, options: dict[str, Any] | None = None
    ) -> tuple[NDArray, dict[str, Any]]:
        """New episodes in every game; ``seed`` rebuilds game i with ``random_seed`` seed + i.

        ``options={"reset_mask": mask}``, a bool array (N,), starts anew only the games in
        ``mask``, as their autoreset would; it takes no seed. Other options are ignored.
        """
        mask = None if options is None else options.get("reset_mask")
        if mask is None:
            super().reset(seed=seed)
            raw = self._engine.start(seed)
            chosen = np.ones(self.num_envs, dtype=np.bool_)
        else:
            chosen = self._reset_mask(mask, seed)
            raw = self._engine.reset_games(chosen)
        if chosen[0]:
            self._start_track()
        return self._view.observe(raw), self._infos(self.batch.status(), None, chosen)

    def step(
        self, actions: ArrayLike
    ) -> tuple[NDArray, NDArray[np.float64], NDArray[np.bool_], NDArray[np.bool_], dict[str, Any]]:
        """One step of every game; games whose episode ended restart as :attr:`autoreset_mode`
        says. Raises RuntimeError before the first reset."""
        # The engine checks the shape, before any game moves.
        raw = np.asarray(actions, dtype=np.float64) * self._view.action_factor
        result = self._engine.step(raw)
        report = result.report
        everywhere = np.ones(self.num_envs, dtype=np.bool_)
        infos = self._infos(report, report.outcomes, everywhere)
        if result.final_observations is not None:
            ended = np.zeros(self.num_envs, dtype=np.bool_)
            ended[result.restarted] = True
            infos = self._same_step_infos(infos, result.final_observations, ended)
        self._follow_track(report, result.restarted)
        observations = self._view.observe(result.observations)
        rewards = result.rewards.copy()
        return observations, rewards, report.terminations, report.truncations, infos

    def render(self, mode: str | None = None) -> NDArray[np.uint8] | None:
        """The first game's episode so far as an RGB picture, with ``render_mode="rgb_array"``.

        ``mode``, which some wrappers pass, must be None or :attr:`render_mode`. Raises
        ValueError before the first reset.
        """
        return self._renderer.render(self._track, self.batch.settings, mode)

    def _reset_mask(self, mask: object, seed: int | None) -> NDArray[np.bool_]:
        if seed is not None:
            raise ValueError("reset_mask starts the games' next episodes and takes no seed")
        if not self._engine.started:
            raise RuntimeError("reset_mask needs a first reset() of every game")
        chosen = np.asarray(mask)
        if chosen.dtype != np.bool_ or chosen.shape != (self.num_envs,) or not chosen.any():
            raise ValueError(
                f"reset_mask must be a bool array of shape ({self.num_envs},) with a true "
                f"entry, got {chosen.dtype} {chosen.shape}"
            )
        return chosen

    def _infos(
        self, status: BatchStatus | BatchReport, outcomes: NDArray[np.int8] | None, rows: NDArray
    ) -> dict[str, Any]:
        """The infos of ``rows`` after a step (with its ``outcomes``) or a reset (None)."""
        infos: dict[str, Any] = {
            "distance": status.distances,
            "fuel_left": status.fuel_left[:, self.side.index].copy(),
            "captured": (
                status.captured
                if isinstance(status, BatchReport)
                else np.zeros(self.num_envs, dtype=np.bool_)
            ),
            "time": status.times,
        }
        for key in list(infos):
            infos[f"_{key}"] = rows.copy()
        codes = np.zeros(self.num_envs, np.int8) if outcomes is None else outcomes
        return {**infos, **self._view.report_batch(codes, rows)}

    def _same_step_infos(
        self, step_infos: dict[str, Any], final: NDArray[np.float64], ended: NDArray[np.bool_]
    ) -> dict[str, Any]:
        """Gymnasium's same-step infos: the new episodes' first infos in the ended games' rows,
        and those games' last observation and step infos under ``final_obs`` and
        ``final_info``, masked by ``_final_obs`` and ``_final_info``."""
        restarted = self._infos(self.batch.status(), None, np.ones_like(ended))
        infos = {
            key: np.where(ended, restarted[key], value)
            for key, value in step_infos.items()
            if key in restarted
        }
        last = np.full(self.num_envs, None, dtype=object)
        for game in np.flatnonzero(ended):
            last[game] = self._view.observe(final[game])
        final_info: dict[str, Any] = {}
        for key, value in step_infos.items():
            if not key.startswith("_"):
                blank = np.zeros_like(value) if value.dtype != object else np.full_like(value, None)
                final_info[key] = np.where(ended, value, blank)
                final_info[f"_{key}"] = ended & step_infos[f"_{key}"]
        return {
            **infos,
            "final_obs": last,
            "_final_obs": ended.copy(),
            "final_info": final_info,
            "_final_info": ended.copy(),
        }

    def _start_track(self) -> None:
        if self.render_mode is None:
            return
        self._track.clear()
        self._record(self.batch.status(), None)

    def _follow_track(self, report: BatchReport, restarted: NDArray[np.intp]) -> None:
        if self.render_mode is None:
            return
        if 0 in restarted:
            self._start_track()
        else:
            self._record(report, float(report.rewards[0, PURSUER.index]))

    def _record(self, status: BatchStatus | BatchReport, pursuer_reward: float | None) -> None:
        """Add game 0's status now to the picture's track."""
        fuel = status.fuel_left[0]
        self._track.add(
            float(status.times[0]),
            self._engine.raw_observations()[0, PURSUER.index],
            float(status.distances[0]),
            (float(fuel[0]), float(fuel[1])),
            pursuer_reward,
        )


class PursuerVectorEnv(SideVectorEnv):
    """Train the pursuer ``red_sat`` in ``num_envs`` games against a vectorised evader.

    ``evader`` maps the evaders' raw game observations, shape (N, 12) in km, km/s and rad, to
    their raw delta-v, shape (N, 3) in km/s, or names a baseline of
    ``zeb.policies.EVADER_POLICIES``; the default ``"passive"`` does not thrust. If it has
    ``reset``, :meth:`reset` calls it with the seed, as ``PursuerEnv`` does, and each autoreset
    calls it with ``rows`` set to the games that start anew. ``scenario``, ``rules``,
    ``fuel_share_weight``, ``observation``, ``normalized_actions``,
    ``normalized_observations`` and ``text_outcome`` are those of ``PursuerEnv``.
    ``num_threads`` defaults to the number of cores. Infos hold ``distance``, ``fuel_left``,
    ``captured``, ``time`` and ``outcome`` per game, with their ``_key`` masks, as a
    ``SyncVectorEnv`` gathers them; ``reset`` reads only ``reset_mask`` from ``options``.
    """

    side = PURSUER

    def __init__(
        self,
        num_envs: int,
        settings: Mapping[str, SettingValue] | None = None,
        evader: Policy | Callable[..., Any] | str | None = None,
        **options: Unpack[VectorEnvOptions],
    ) -> None:
        super().__init__(num_envs, settings, evader, **options)

    @property
    def evader(self) -> Policy:
        """The vectorised policy that flies the evaders."""
        return self._engine.opponent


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
        pursuer: Policy | Callable[..., Any] | str | None = None,
        **options: Unpack[VectorEnvOptions],
    ) -> None:
        super().__init__(num_envs, settings, pursuer, **options)

    @property
    def pursuer(self) -> Policy:
        """The vectorised policy that flies the pursuers."""
        return self._engine.opponent
