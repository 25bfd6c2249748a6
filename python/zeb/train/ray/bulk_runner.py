"""An RLlib environment runner that samples all of its games at once, in arrays.

RLlib's ``MultiAgentEnvRunner`` handles every game of every step on its own: connectors,
episode bookkeeping and metrics cost it about 500 µs per game-step, where zeb's step costs
12 µs. :class:`BulkEnvRunner` keeps what the rest of RLlib sees of that runner (its module and
connectors, their state and weight sync, spaces, checkpoints) but samples in bulk: per step,
each module's exploration forward pass once over all of its games, actions and their
log-probabilities drawn from the module's exploration distribution, one step of the
:class:`zeb.BatchEnv` (:class:`zeb.train.selfplay.sampler.ArraySampler` plays the games); at the
end of ``sample()`` one ``MultiAgentEpisode`` per game and episode
(:mod:`zeb.train.ray.episode_chunks`) and the metrics, logged once.

With the same module weights, games and torch random state it returns the episodes RLlib's
runner returns: the same steps, observations, actions and log-probabilities, and the same
rewards times ``config.env_config["reward_scale"]``, the scale the learners train at
(:data:`zeb.train.defaults.RAY_REWARD_SCALE`); the returns it logs are the game's own (the
runner's connectors are the default ones; custom ones are not run here). Episode callbacks are
not called; ``on_sample_end`` is.

With a league (``config.env_config["league"]``, :mod:`zeb.train.selfplay.league`) each game draws
its players at every episode start; in a game whose one side is frozen, that side's actions
are the frozen player's and its steps are left out of the episodes returned.

Requires the ``ray`` extra.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from functools import partial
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

from zeb.core.sides import AGENTS
from zeb.policies.protocol import Policy
from zeb.train.ray.env import (
    LEAGUE,
    MODULES,
    REWARD_SCALE,
    RLlibLoopEnvRunner,
    SelfPlayVectorEnv,
)
from zeb.train.ray.episode_chunks import to_episode
from zeb.train.selfplay.chunks import Ended
from zeb.train.selfplay.league import League, LeagueOpponents
from zeb.train.selfplay.sampler import ArraySampler

__all__ = ["BulkEnvRunner"]


@dataclass(frozen=True)
class Fragment:
    """What one ``sample()`` collected, before it is logged and handed out."""

    episodes: list[MultiAgentEpisode]
    env_steps: int
    ended: list[tuple[int, Ended]]  # each episode that ended, with the step it ended at


class BulkEnvRunner(RLlibLoopEnvRunner):
    """:class:`zeb.train.ray.env.RLlibLoopEnvRunner`'s games and seeds, sampled in bulk.

    ``sample()`` takes time steps (``num_timesteps``, or the rollout fragment of every game):
    episodes the fragment cuts go on in the next ``sample()`` under the same ids. Besides
    RLlib's step and episode counts and returns it logs ``capture_rate`` and each agent's
    ``fuel_left_<agent>`` (km/s) at the ends of episodes. Counts are of every game played;
    returns, capture rate and fuel are of self-play games only (in a league, of the games
    between both current policies).
    """

    sampler: ArraySampler  # built with the games (make_env)

    def __init__(self, config: Any, **kwargs: Any) -> None:
        super().__init__(config, **kwargs)
        if self.worker_index:
            torch.set_num_threads(1)  # a remote runner's forward passes are small
        # In eval mode already, RLlib's forward passes do not switch all layers back and forth.
        self.module.foreach_module(lambda _, module: module.eval())

    def make_env(self) -> None:
        super().make_env()
        league = self.config.env_config.get(LEAGUE)
        games = self.env.games
        opponents = None
        if league is not None:
            batch = games.batch
            opponents = LeagueOpponents(
                League(**league), batch.settings, batch.observation, self.num_envs, self.games_seed
            )
        self.sampler = ArraySampler(games, opponents)

    @property
    def league(self) -> LeagueOpponents | None:
        """The league's draws and frozen players of this runner's games (None: self-play)."""
        return self.sampler.league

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

    def play_fragment(self, **arguments: Any) -> list[MultiAgentEpisode]:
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
        if force_reset or self.needs_initial_reset:
            self.sampler.start(self.games_seed if self.needs_initial_reset else None)
            self.needs_initial_reset = False
        played = self.sampler.collect(
            num_timesteps, partial(self._act, explore=explore), self._for_env
        )
        env: SelfPlayVectorEnv = self.env
        spaces = (env.single_observation_space, env.single_action_space)
        scale = self.config.env_config[REWARD_SCALE]
        episodes = [
            to_episode(chunk, *spaces, self.weights_seq_no, scale) for chunk in played.chunks
        ]
        return Fragment(episodes, played.env_steps, played.ended)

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

    def _log_episodes(self, ended: list[tuple[int, Ended]]) -> None:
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
            modules = {MODULES[agent]: value for agent, value in returns.items()}
            self.log_episode(episode.length, returns, episode.seconds, modules)
            self.metrics.log_value("capture_rate", float(episode.captured), window=window)
            for index, agent in enumerate(AGENTS):
                fuel = float(episode.fuel_left[index])
                self.metrics.log_value(f"fuel_left_{agent}", fuel, window=window)

    def _log_steps(self, steps: int, episodes: list[MultiAgentEpisode]) -> None:
        """Logs the env steps, and each agent's and module's steps in ``episodes``."""
        self.count_env_steps(steps)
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
