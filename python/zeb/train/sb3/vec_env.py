"""Either side of N games as one Stable-Baselines3 ``VecEnv``, every game stepped in C++.

SB3 expects a vector environment to reset a game in the same step that ends its episode,
returning the new episode's first observation and the last one in
``infos[i]["terminal_observation"]``: the same-step autoreset of :class:`zeb.engine.SideEngine`,
which this adapter drives. A step costs two native calls whatever the number of games, plus a
Python dictionary per game that ended for SB3's infos.
"""

from __future__ import annotations

import time
from collections.abc import Mapping, MutableMapping, Sequence
from typing import Any

import numpy as np
from numpy.typing import NDArray
from stable_baselines3.common.vec_env import VecEnv
from stable_baselines3.common.vec_env.base_vec_env import VecEnvIndices, VecEnvStepReturn
from typing_extensions import Unpack

from zeb.core.batch import BatchEnv
from zeb.core.game_spec import GameSpec
from zeb.core.seeded_games import GamesOptions
from zeb.core.settings import SettingValue
from zeb.core.sides import EVADER, PURSUER, Side
from zeb.engine import SAME_STEP, SideEngine, SideStep
from zeb.envs.agent_view import AgentView
from zeb.policies import Policy
from zeb.policies.dead_zone import NO_DEAD_ZONE, apply_dead_zone, check_dead_zone
from zeb.policies.state import StateNode, restore_state, save_state

__all__ = ["BatchVecEnv"]

# What the environment keeps between steps besides its games and its opponent: SB3's seeds
# and options of the next reset, the last observations and actions, and each game's episode
# so far.
_PLAIN_FIELDS = (
    "_actions",
    "_returns",
    "_lengths",
    "_start_fuel",
    "_started",
    "_seeds",
    "_options",
)


class BatchVecEnv(VecEnv):
    """SB3's vector environment for ``side`` ("pursuer" or "evader") in ``num_envs`` games.

    The learning side sees the scenario, spaces, rewards and rules of :class:`zeb.PursuerEnv`
    or :class:`zeb.EvaderEnv` (normalised observations and actions), with their options
    ``rules``, ``fuel_share_weight`` and ``observation``; ``opponent`` is a
    vectorised policy or a baseline name flying the other side (by default ``"passive"``
    against a pursuer, ``"closing"`` against an evader), and forgets a game at its reset.
    ``dead_zone``: the learner's actions shorter than this fraction of its largest impulse
    are flown as zero, as a policy file with that dead zone flies them
    (:mod:`zeb.policies.dead_zone`), so PPO trains on what the saved policy will do.

    Seeding follows SB3: ``seed(s)`` (which ``PPO(..., seed=s)`` calls) makes the next
    :meth:`reset` play game ``i`` as ``reset(seed=s + i)`` of the single environment, so the
    adapter replays SB3's ``DummyVecEnv`` over those environments step for step; without a
    seed the first reset draws one as :mod:`zeb.core.game` describes.

    At the end of an episode ``infos[i]`` holds ``terminal_observation``,
    ``TimeLimit.truncated``, ``outcome`` (its code, as the single environment's info gives it;
    see :mod:`zeb.core.rules`) and ``episode``, the
    statistics SB3's logger reads: return ``r``, length ``l`` and wall time ``t`` as
    ``Monitor`` writes them, plus ``capture`` (1.0 or 0.0) and ``fuel``, the learning side's
    delta-v spent in the episode (km/s). The environment pickles, games included, and
    continues exactly where it was; :meth:`save_state` and :meth:`restore_state` give the same
    as plain data for ``zeb train``'s checkpoints.
    """

    def __init__(
        self,
        num_envs: int,
        side: str = "pursuer",
        opponent: Policy | str | None = None,
        settings: Mapping[str, SettingValue] | None = None,
        *,
        dead_zone: float = NO_DEAD_ZONE,
        **games: Unpack[GamesOptions],
    ) -> None:
        if side not in (PURSUER.role, EVADER.role):
            raise ValueError(f"unknown side {side!r} (choose from pursuer, evader)")
        self.side = side
        self.dead_zone = check_dead_zone(dead_zone)
        learner: Side = PURSUER if side == PURSUER.role else EVADER
        self._index = learner.index
        threads = games.pop("num_threads", None)
        self._engine = SideEngine(
            num_envs,
            learner,
            opponent,
            GameSpec.of(settings, **games),
            autoreset_mode=SAME_STEP,
            num_threads=threads,
        )
        self.scenario = self._engine.scenario
        store = self._engine.batch.settings
        self._view = AgentView(store, learner, observation=self._engine.observation)
        self.render_mode = None
        super().__init__(
            self._engine.num_envs, self._view.observation_space, self._view.action_space
        )
        self._actions: NDArray[np.float64] = np.zeros((self.num_envs, 3))
        self._returns = np.zeros(self.num_envs)
        self._lengths = np.zeros(self.num_envs, dtype=np.int64)
        self._start_fuel = np.zeros(self.num_envs)
        self._started = time.time()
        self.last_step: SideStep | None = None
        """The last step as the engine reported it (:class:`zeb.engine.SideStep`)."""

    @property
    def batch(self) -> BatchEnv:
        """The games themselves."""
        return self._engine.batch

    @property
    def game_spec(self) -> GameSpec:
        """The game the learner plays."""
        return self._engine.game_spec

    @property
    def opponent(self) -> Policy:
        """The policy that flies the other side."""
        return self._engine.opponent

    def reset(self) -> NDArray:
        """New episodes in every game, seeded by the last :meth:`seed` if there was one."""
        self._engine.start(self._seeds[0])
        self._reset_seeds()
        self._returns[:] = 0.0
        self._lengths[:] = 0
        self._start_fuel = self._fuel_left()
        return self.observations()

    def observations(self) -> NDArray:
        """The learning side's current observations (N, K), as the last step returned them."""
        return self._view.observe(self._engine.observations())

    def raw_observations(self) -> NDArray[np.float64]:
        """The games' current raw observations (N, K) of the learning side, of the games'
        kind: a policy of the side reads its own part of them (:func:`zeb.policies.seen_by`)."""
        return self._engine.raw_observations()[:, self._index]

    @property
    def action_factor(self) -> float:
        """The raw impulse (km/s) of a normalised action of 1."""
        return self._view.action_factor

    def step_async(self, actions: NDArray) -> None:
        array = np.asarray(actions, dtype=np.float64)
        if array.shape != (self.num_envs, 3):
            raise ValueError(f"actions must have shape ({self.num_envs}, 3), got {array.shape}")
        self._actions = apply_dead_zone(array, self.dead_zone)

    def step_wait(self) -> VecEnvStepReturn:
        result = self.last_step = self._engine.step(self._actions * self._view.action_factor)
        self._returns += result.rewards
        self._lengths += 1
        dones = result.terminations | result.truncations
        infos: list[dict[str, Any]] = [{} for _ in range(self.num_envs)]
        if len(result.restarted):
            self._finish_episodes(result, infos)
        return self.observations(), result.rewards.astype(np.float32), dones, infos

    def _finish_episodes(self, result: SideStep, infos: list[dict[str, Any]]) -> None:
        ended, report = result.restarted, result.report
        assert result.final_observations is not None  # a same-step autoreset
        last = self._view.observe(result.final_observations)
        terminations, truncations = report.terminations, report.truncations
        captured = report.captured
        spent = self._start_fuel - report.fuel_left[:, self._index]
        wall = round(time.time() - self._started, 6)
        for env in ended:
            infos[env] = {
                "terminal_observation": last[env],
                "TimeLimit.truncated": bool(truncations[env] and not terminations[env]),
                "outcome": int(report.outcomes[env]),
                "episode": {
                    "r": float(self._returns[env]),
                    "l": int(self._lengths[env]),
                    "t": wall,
                    "capture": float(captured[env]),
                    "fuel": float(spent[env]),
                },
            }
        self._returns[ended] = 0.0
        self._lengths[ended] = 0
        self._start_fuel[ended] = self._fuel_left()[ended]

    def _fuel_left(self) -> NDArray[np.float64]:
        return self._engine.batch.status().fuel_left[:, self._index].copy()

    def save_state(self, arrays: MutableMapping[str, NDArray[Any]]) -> StateNode:
        """Everything but the games (:meth:`zeb.BatchEnv.get_state`) that the environment needs
        to go on exactly, as JSON whose arrays go into ``arrays``: its plain fields and its
        opponent's memory and draws (:mod:`zeb.policies.state`)."""
        return {
            "started": self._engine.started,
            "fields": save_state(self, arrays, "env", _PLAIN_FIELDS),
            "engine": save_state(self._engine, arrays, "engine", SideEngine.STATE_FIELDS),
            "opponent": save_state(self.opponent, arrays, "opponent"),
        }

    def restore_state(self, node: object, arrays: Mapping[str, NDArray[Any]]) -> None:
        """Go on from :meth:`save_state` of an environment built with the same arguments, once
        its games are restored (:meth:`zeb.BatchEnv.set_state`).

        Raises ValueError when ``node`` or ``arrays`` do not fit this environment; it is then
        partly restored, and is to be thrown away.
        """
        if not (isinstance(node, dict) and isinstance(node.get("started"), bool)):
            raise ValueError("the environment's state is not a saved state")
        restore_state(self, node.get("fields"), arrays, "env", self.num_envs, _PLAIN_FIELDS)
        restore_state(
            self._engine,
            node.get("engine"),
            arrays,
            "engine",
            self.num_envs,
            SideEngine.STATE_FIELDS,
        )
        restore_state(self.opponent, node.get("opponent"), arrays, "opponent", self.num_envs)
        self._engine.resume(node["started"])

    def close(self) -> None:
        """Nothing to release: the games live as long as the object."""

    def get_attr(self, attr_name: str, indices: VecEnvIndices = None) -> list[Any]:
        return [getattr(self, attr_name) for _ in self._get_indices(indices)]

    def set_attr(self, attr_name: str, value: Any, indices: VecEnvIndices = None) -> None:
        setattr(self, attr_name, value)

    def env_method(
        self,
        method_name: str,
        *method_args: Any,
        indices: VecEnvIndices = None,
        **method_kwargs: Any,
    ) -> list[Any]:
        method = getattr(self, method_name)
        return [method(*method_args, **method_kwargs) for _ in self._get_indices(indices)]

    def env_is_wrapped(self, wrapper_class: type, indices: VecEnvIndices = None) -> list[bool]:
        return [False for _ in self._get_indices(indices)]

    def _get_indices(self, indices: VecEnvIndices) -> Sequence[int]:
        if indices is None:
            return range(self.num_envs)
        if isinstance(indices, int):
            return [indices]
        return list(indices)
