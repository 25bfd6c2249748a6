"""The pursuer's side of N games as one Gymnasium vector environment, stepped in C++.

:class:`PursuerVectorEnv` is :class:`zeb.PursuerEnv` vectorised on :class:`zeb.BatchEnv`: the
same settings, spaces, rewards, end conditions and infos, with Gymnasium's next-step autoreset.
Seeded with ``reset(seed=s)``, game ``i`` is the game that ``PursuerEnv.reset(seed=s + i)``
plays, so it replays a ``gymnasium.vector.SyncVectorEnv`` over ``PursuerEnv`` reset with the
same seed, bit for bit, many times faster. Without a seed, game ``i`` starts from
``random_seed + i`` (``random_seed`` being the setting, 42 by default).
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, Callable

import gymnasium
import numpy as np
from gymnasium.vector import AutoresetMode
from gymnasium.vector.utils import batch_space
from numpy.typing import ArrayLike, NDArray

from zeb.agent_view import AgentView
from zeb.batch import BatchEnv, SatStateArrays
from zeb.game import game_seed
from zeb.policies import reset_policy
from zeb.settings import SettingValue

__all__ = ["PursuerVectorEnv", "VectorPolicy"]

VectorPolicy = Callable[[NDArray[np.float64]], ArrayLike]
"""Raw observations of one agent in every game, (N, 12), to its raw delta-v (N, 3) in km/s."""

_EVADER, _PURSUER = 0, 1


class PursuerVectorEnv(gymnasium.vector.VectorEnv):
    """Train the pursuer ``red_sat`` in ``num_envs`` games against a vectorised evader.

    ``evader`` maps the evaders' raw observations, shape (N, 12) in km, km/s and rad, to their
    raw delta-v, shape (N, 3) in km/s; the default does not thrust. If it has
    ``reset(seed=None)``, :meth:`reset` calls it, as ``PursuerEnv`` does; autoresets of single
    games do not. ``normalized_actions`` and ``normalized_observations`` choose the spaces as in
    ``PursuerEnv``. ``num_threads`` defaults to the number of cores. Infos hold ``distance``,
    ``fuel_left``, ``captured`` and ``time`` per game, with their ``_key`` masks, as a
    ``SyncVectorEnv`` gathers them; ``reset`` ignores ``options``.
    """

    metadata: dict[str, Any] = {"autoreset_mode": AutoresetMode.NEXT_STEP}

    def __init__(
        self,
        num_envs: int,
        settings: Mapping[str, SettingValue] | None = None,
        evader: VectorPolicy | None = None,
        *,
        normalized_actions: bool = True,
        normalized_observations: bool = True,
        num_threads: int | None = None,
    ) -> None:
        self._settings = dict(settings or {})
        self._num_threads = num_threads
        self._batch = BatchEnv(num_envs, self._settings, num_threads=num_threads)
        self.num_envs = self._batch.num_envs
        self.evader = evader
        store = self._batch.settings
        self._view = AgentView(
            store,
            "red_sat",
            normalized_actions=normalized_actions,
            normalized_observations=normalized_observations,
        )
        self._timestep = store.get_float("timestep")
        self.single_observation_space = self._view.observation_space
        self.single_action_space = self._view.action_space
        self.observation_space = batch_space(self.single_observation_space, self.num_envs)
        self.action_space = batch_space(self.single_action_space, self.num_envs)
        # Construction played init() of every game: the first reset starts those episodes.
        self._fresh = True
        self._raw = self._batch.observations()
        self._times = np.zeros(self.num_envs)
        self._pending = np.zeros(self.num_envs, dtype=np.bool_)

    def reset(
        self, *, seed: int | None = None, options: dict[str, Any] | None = None
    ) -> tuple[NDArray, dict[str, Any]]:
        """New episodes in every game; ``seed`` rebuilds game i with ``random_seed`` seed + i."""
        super().reset(seed=seed)
        if seed is not None:
            self._batch = BatchEnv(
                self.num_envs, self._settings, game_seed(seed), self._num_threads
            )
            self._fresh = True
        self._raw = self._batch.observations() if self._fresh else self._batch.reset()
        self._fresh = False
        if self.evader is not None:
            reset_policy(self.evader, seed)
        self._times = np.zeros(self.num_envs)
        self._pending = np.zeros(self.num_envs, dtype=np.bool_)
        return self._view.observe(self._raw[:, _PURSUER]), self._infos()

    def step(
        self, actions: ArrayLike
    ) -> tuple[NDArray, NDArray[np.float64], NDArray[np.bool_], NDArray[np.bool_], dict[str, Any]]:
        """One step of every game; games that ended in the previous step start a new episode."""
        raw_actions = np.zeros((self.num_envs, 2, 3))
        raw_actions[:, _PURSUER] = self._checked("actions", actions) * self._view.action_factor
        if self.evader is not None:
            evader_actions = self.evader(self._raw[:, _EVADER])
            raw_actions[:, _EVADER] = self._checked("the evader's actions", evader_actions)
        self._fresh = False
        self._raw, rewards, terminations, truncations = self._batch.step(raw_actions)
        self._times = np.where(self._pending, 0.0, self._times + self._timestep)
        self._pending = terminations | truncations
        observations = self._view.observe(self._raw[:, _PURSUER])
        return observations, rewards[:, _PURSUER].copy(), terminations, truncations, self._infos()

    @property
    def batch(self) -> BatchEnv:
        """The games themselves, for example to read or set satellite states."""
        return self._batch

    def _checked(self, name: str, actions: ArrayLike) -> NDArray[np.float64]:
        array = np.asarray(actions, dtype=np.float64)
        if array.shape != (self.num_envs, 3):
            raise ValueError(
                f"{name} must have shape (N, 3) = ({self.num_envs}, 3), got {array.shape}"
            )
        return array

    def _infos(self) -> dict[str, Any]:
        states: SatStateArrays = self._batch.get_states()
        dx, dy, dz = np.moveaxis(
            states["r_j2000"][:, _PURSUER] - states["r_j2000"][:, _EVADER], 1, 0
        )
        # Summed in the order of the capture test, like the single environment's info.
        distance = np.sqrt((dx * dx + dy * dy) + dz * dz)
        infos: dict[str, Any] = {
            "distance": distance,
            "fuel_left": states["dv_remain"][:, _PURSUER].copy(),
            "captured": ~states["is_alive"][:, _EVADER],
            "time": self._times.copy(),
        }
        everywhere = np.ones(self.num_envs, dtype=np.bool_)
        for key in list(infos):
            infos[f"_{key}"] = everywhere.copy()
        return infos
