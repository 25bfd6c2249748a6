"""An RLlib environment runner that samples all of its games at once, in arrays.

RLlib's ``MultiAgentEnvRunner`` handles every game of every step on its own: connectors,
episode bookkeeping and metrics cost it about 500 µs per game-step, where zeb's step costs
12 µs. :class:`BulkEnvRunner` keeps what the rest of RLlib sees of that runner (its module and
connectors, their state and weight sync, spaces, checkpoints) but samples in bulk: per step,
each module's exploration forward pass once over all of its games, actions and their
log-probabilities drawn from the module's exploration distribution, one step of the
:class:`zeb.BatchEnv`; at the end of ``sample()`` one ``MultiAgentEpisode`` per game and episode
(:mod:`zeb.train.ray.episode_chunks`) and the metrics, logged once.

With the same module weights, games and torch random state it returns the episodes RLlib's
runner returns: the same steps, observations, actions, log-probabilities and rewards (the
runner's connectors are the default ones; custom ones are not run here). Episode callbacks are
not called; ``on_sample_end`` is.

With a league (``config.env_config["league"]``, :mod:`zeb.train.ray.league`) each game draws
its players at every episode start; in a game whose one side is frozen, that side's actions
are the frozen player's and its steps are left out of the episodes returned.

Requires the ``ray`` extra.
"""

from __future__ import annotations

import time
import uuid
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
import torch
from numpy.typing import NDArray
from ray.rllib.core.columns import Columns
from ray.rllib.env.multi_agent_episode import MultiAgentEpisode
from ray.rllib.utils.metrics import (
    NUM_AGENT_STEPS_SAMPLED,
    NUM_AGENT_STEPS_SAMPLED_LIFETIME,
    NUM_ENV_STEPS_SAMPLED,
    NUM_ENV_STEPS_SAMPLED_LIFETIME,
    NUM_EPISODES,
    NUM_EPISODES_LIFETIME,
    NUM_MODULE_STEPS_SAMPLED,
    NUM_MODULE_STEPS_SAMPLED_LIFETIME,
)
from ray.rllib.utils.spaces.space_utils import clip_action, unsquash_action

from zeb.core.sides import AGENTS, SIDES
from zeb.policies.baselines import Policy
from zeb.train.ray.env import LEAGUE, MODULES, BatchedEnvRunner, PursuitEvasionVectorEnv
from zeb.train.ray.episode_chunks import Chunk, EpisodeIds, to_episode
from zeb.train.ray.league import SELF_PLAY, League, LeagueOpponents

__all__ = ["BulkEnvRunner"]


@dataclass(frozen=True)
class _Ended:
    """What the metrics read of an episode that ended."""

    length: int
    returns: NDArray[np.float64]  # (2,)
    seconds: float
    captured: bool
    fuel_left: NDArray[np.float64]  # (2,) km/s
    self_play: bool  # both current policies played it


@dataclass(frozen=True)
class Fragment:
    """What one ``sample()`` collected, before it is logged and handed out."""

    episodes: list[MultiAgentEpisode]
    env_steps: int
    ended: list[tuple[int, _Ended]]  # each episode that ended, with the step it ended at


def _new_ids() -> EpisodeIds:
    return EpisodeIds(uuid.uuid4().hex, {agent: uuid.uuid4().hex for agent in AGENTS})


class BulkEnvRunner(BatchedEnvRunner):
    """:class:`zeb.train.ray.env.BatchedEnvRunner`'s games and seeds, sampled in bulk.

    ``sample()`` takes time steps (``num_timesteps``, or the rollout fragment of every game):
    episodes the fragment cuts go on in the next ``sample()`` under the same ids. Besides
    RLlib's step and episode counts and returns it logs ``capture_rate`` and each agent's
    ``fuel_left_<agent>`` (km/s) at the ends of episodes. Counts are of every game played;
    returns, capture rate and fuel are of self-play games only (in a league, of the games
    between both current policies).
    """

    league: LeagueOpponents | None = None  # built with the games (make_env)

    def __init__(self, config: Any, **kwargs: Any) -> None:
        super().__init__(config, **kwargs)
        if self.worker_index:
            torch.set_num_threads(1)  # a remote runner's forward passes are small
        # In eval mode already, RLlib's forward passes do not switch all layers back and forth.
        self.module.foreach_module(lambda _, module: module.eval())
        self._observations = np.zeros((self.num_envs, 2, 12), np.float32)
        self._raw = np.zeros((self.num_envs, 2, 12))  # the games' own observations
        self._pending = np.zeros(self.num_envs, bool)  # ended: the next step starts anew
        self._ids = [_new_ids() for _ in range(self.num_envs)]
        self._env_t = np.zeros(self.num_envs, np.int64)
        self._returns = np.zeros((self.num_envs, 2))
        self._started = np.zeros(self.num_envs)  # wall clock, s

    def make_env(self) -> None:
        super().make_env()
        league = self.config.env_config.get(LEAGUE)
        self.league = None
        if league is not None:
            batch = self.env.batch
            self.league = LeagueOpponents(
                League(**league), batch.settings, batch.observation, self.num_envs, self._seed
            )

    def set_snapshots(self, snapshots: Mapping[str, Sequence[Policy]]) -> None:
        """The league's snapshots of each side (by role), replacing those it had."""
        self._league().set_snapshots(snapshots)

    def snapshot_counts(self) -> dict[str, int]:
        """How many snapshots of each side (by role) the league's games draw from."""
        return self._league().snapshot_counts()

    def _league(self) -> LeagueOpponents:
        if self.league is None:
            raise ValueError("this runner plays no league")
        return self.league

    def _sample(self, **arguments: Any) -> list[MultiAgentEpisode]:
        return self._hand_out(self._collect(**arguments))

    def _hand_out(self, fragment: Fragment) -> list[MultiAgentEpisode]:
        """Logs ``fragment``'s metrics and returns its episodes."""
        self._log_episodes(fragment.ended)
        self._log_steps(fragment.env_steps, fragment.episodes)
        return fragment.episodes

    def _collect(
        self,
        *,
        num_timesteps: int | None = None,
        num_episodes: int | None = None,
        explore: bool,
        random_actions: bool = False,
        force_reset: bool = False,
    ) -> Fragment:
        """Plays the games for ``num_timesteps`` time steps; logs nothing."""
        if num_timesteps is None or random_actions:
            raise NotImplementedError(f"{type(self).__name__} samples time steps of its modules")
        if force_reset or self._needs_initial_reset:
            self._start_episodes()
        env: PursuitEvasionVectorEnv = self.env
        observations, active, stepped, frozen = [self._observations], [], [], []
        steps = 0
        while steps < num_timesteps:
            playing = ~self._pending
            normalised = np.zeros((self.num_envs, 2, 3), np.float32)
            drawn = self._act(self._observations[playing], explore)
            normalised[playing] = self._for_env(drawn[0])
            actions = env.raw_actions(normalised)
            if self.league is not None:
                frozen.append(self.league.frozen.copy())
                self.league.play(self._raw, actions)
            report = env.batch.play(actions)
            self._raw = report.observations
            self._observations = env.observe(self._raw)
            observations.append(self._observations)
            active.append(playing)
            stepped.append((*drawn, report))
            if self.league is not None and not playing.all():
                self.league.draw(np.flatnonzero(~playing))  # the games that started anew
            self._pending = report.terminations | report.truncations
            steps += int(playing.sum())
        sides = np.stack(frozen) if frozen else np.full(np.shape(active), SELF_PLAY)
        episodes, ended = self._episodes(np.stack(observations), np.stack(active), sides, stepped)
        return Fragment(episodes, steps, ended)

    def _start_episodes(self) -> None:
        seed = self._seed if self._needs_initial_reset else None
        self.env.reset(seed=seed)
        self._raw = self.env.batch.observations()
        self._observations = self.env.observe(self._raw)
        if self.league is not None:
            self.league.draw()
        self._pending[:] = False
        self._ids = [_new_ids() for _ in range(self.num_envs)]
        self._env_t[:] = 0
        self._returns[:] = 0.0
        self._started[:] = time.time()
        self._needs_initial_reset = False

    def _act(self, observations: NDArray[np.float32], explore: bool) -> tuple[NDArray, ...]:
        """Actions (n, 2, 3), their log-probabilities (n, 2) and distribution inputs (n, 2, k)."""
        drawn = []
        with torch.no_grad():
            for index, agent in enumerate(AGENTS):
                module = self.module[MODULES[agent]]
                batch = {Columns.OBS: torch.from_numpy(observations[:, index])}
                if explore:
                    inputs = module.forward_exploration(batch)[Columns.ACTION_DIST_INPUTS]
                    dist = module.get_exploration_action_dist_cls().from_logits(inputs)
                else:
                    inputs = module.forward_inference(batch)[Columns.ACTION_DIST_INPUTS]
                    dist = module.get_inference_action_dist_cls().from_logits(inputs)
                    dist = dist.to_deterministic()
                actions = dist.sample()
                drawn.append((actions, dist.logp(actions), inputs))
        return tuple(np.stack([d[part].numpy() for d in drawn], axis=1) for part in range(3))

    def _for_env(self, actions: NDArray[np.float32]) -> NDArray[np.float32]:
        """The actions the game plays, as RLlib's module-to-env connector makes them."""
        space = self.env.single_action_spaces[AGENTS[0]]
        if self.config.normalize_actions:
            return unsquash_action(actions, space)
        if self.config.clip_actions:
            return clip_action(actions, space)
        return actions

    def _episodes(
        self,
        observations: NDArray[np.float32],
        active: NDArray[np.bool_],
        frozen: NDArray[np.intp],
        stepped: list,
    ) -> tuple[list[MultiAgentEpisode], list[tuple[int, _Ended]]]:
        """Each game's episodes in the fragment, and those that ended with the step they ended
        at; carries the unfinished ones over.

        ``frozen[t, g]`` is game g's frozen side in step t; that side's steps are left out.
        """
        steps, games = active.shape
        actions = np.zeros((steps, games, 2, 3), np.float32)
        logp = np.zeros((steps, games, 2), np.float32)
        inputs = np.zeros((steps, games, 2, stepped[0][2].shape[-1]), np.float32)
        for t, (drawn, drawn_logp, drawn_inputs, _) in enumerate(stepped):
            actions[t, active[t]] = drawn
            logp[t, active[t]] = drawn_logp
            inputs[t, active[t]] = drawn_inputs
        rewards = np.stack([report.rewards for *_, report in stepped])
        terminated = np.stack([report.terminations for *_, report in stepped])
        truncated = np.stack([report.truncations for *_, report in stepped])
        done = terminated | truncated
        ends = [report for *_, report in stepped]
        episodes: list[MultiAgentEpisode] = []
        ended: list[tuple[int, _Ended]] = []  # with the step each ended at
        for game in range(games):
            # A step where the game was not active started a new episode from its observation.
            starts = [0] if active[0, game] else []
            starts += (np.flatnonzero(~active[:, game]) + 1).tolist()
            for start in starts:
                if start > 0 and not active[start - 1, game]:
                    self._begin(game)
                ending = np.flatnonzero(done[start:, game])
                stop = start + int(ending[0]) + 1 if len(ending) else steps
                if stop == start:
                    continue
                chunk = Chunk(
                    self._ids[game],
                    int(self._env_t[game]),
                    observations[start : stop + 1, game],
                    actions[start:stop, game],
                    logp[start:stop, game],
                    inputs[start:stop, game],
                    rewards[start:stop, game],
                    bool(terminated[stop - 1, game]),
                    bool(truncated[stop - 1, game]),
                )
                self._env_t[game] += stop - start
                self._returns[game] += chunk.rewards.sum(axis=0)
                learners = [side.agent for side in SIDES if side.index != frozen[start, game]]
                episodes.append(
                    to_episode(
                        chunk,
                        self.env.single_observation_space,
                        self.env.single_action_space,
                        self._weights_seq_no,
                        learners,
                    )
                )
                if chunk.terminated or chunk.truncated:
                    self_play = frozen[start, game] == SELF_PLAY
                    ended.append((stop, self._ended(game, ends[stop - 1], self_play)))
        return episodes, ended

    def _begin(self, game: int) -> None:
        self._ids[game] = _new_ids()
        self._env_t[game] = 0
        self._returns[game] = 0.0
        self._started[game] = time.time()

    def _ended(self, game: int, report: Any, self_play: bool) -> _Ended:
        return _Ended(
            int(self._env_t[game]),
            self._returns[game].copy(),
            time.time() - self._started[game],
            bool(report.captured[game]),
            report.fuel_left[game].copy(),
            self_play,
        )

    def _log_episodes(self, ended: list[tuple[int, _Ended]]) -> None:
        """Counts every episode that ended; logs the means of the self-play ones the windows
        keep (a league's games against frozen players say how the learner fares against them,
        not how the two sides' game goes)."""
        self.metrics.log_value(NUM_EPISODES, len(ended), reduce="sum")
        self.metrics.log_value(NUM_EPISODES_LIFETIME, len(ended), reduce="lifetime_sum")
        window = self.config.metrics_num_episodes_for_smoothing
        in_order = sorted(ended, key=lambda pair: pair[0])
        self_play = [episode for _, episode in in_order if episode.self_play]
        # Windowed means keep the last `window` values: older ones would only be dropped.
        for episode in self_play[-window:]:
            returns = {agent: float(episode.returns[i]) for i, agent in enumerate(AGENTS)}
            self._log_episode_metrics(
                episode.length,
                sum(returns.values()),
                episode.seconds,
                returns,
                {MODULES[agent]: value for agent, value in returns.items()},
                dict.fromkeys(AGENTS, episode.length),
            )
            self.metrics.log_value("capture_rate", float(episode.captured), window=window)
            for index, agent in enumerate(AGENTS):
                fuel = float(episode.fuel_left[index])
                self.metrics.log_value(f"fuel_left_{agent}", fuel, window=window)

    def _log_steps(self, steps: int, episodes: list[MultiAgentEpisode]) -> None:
        """Logs the env steps, and each agent's and module's steps in ``episodes``."""
        self._log_env_steps(metric=self._metrics_num_env_steps_sampled, num_steps=steps)
        self.metrics.log_value(NUM_ENV_STEPS_SAMPLED, steps, reduce="sum")
        self.metrics.log_value(
            NUM_ENV_STEPS_SAMPLED_LIFETIME, steps, reduce="lifetime_sum", with_throughput=True
        )
        for agent in AGENTS:
            module = MODULES[agent]
            taken = sum(len(e.agent_episodes[agent]) for e in episodes if agent in e.agent_episodes)
            self.metrics.log_value((NUM_AGENT_STEPS_SAMPLED, agent), taken, reduce="sum")
            self.metrics.log_value(
                (NUM_AGENT_STEPS_SAMPLED_LIFETIME, agent), taken, reduce="lifetime_sum"
            )
            self.metrics.log_value((NUM_MODULE_STEPS_SAMPLED, module), taken, reduce="sum")
            self.metrics.log_value(
                (NUM_MODULE_STEPS_SAMPLED_LIFETIME, module), taken, reduce="lifetime_sum"
            )
