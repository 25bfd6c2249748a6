"""One game's stretch of a sampled fragment as the ``MultiAgentEpisode`` RLlib's learners read.

Requires the ``ray`` extra.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from dataclasses import dataclass

import gymnasium
import numpy as np
from numpy.typing import NDArray
from ray.rllib.core.columns import Columns
from ray.rllib.env.multi_agent_episode import MultiAgentEpisode
from ray.rllib.env.single_agent_episode import SingleAgentEpisode
from ray.rllib.env.utils.infinite_lookback_buffer import InfiniteLookbackBuffer
from ray.rllib.utils.metrics import WEIGHTS_SEQ_NO

from zeb.core.sides import AGENTS
from zeb.train.ray.env import MODULES

__all__ = ["Chunk", "EpisodeIds", "to_episode"]


@dataclass(frozen=True)
class EpisodeIds:
    """The episode's id and each agent's, the same in every chunk of the episode."""

    episode: str
    agents: Mapping[str, str]


@dataclass(frozen=True)
class Chunk:
    """L steps of one game, arrays indexed by step then agent (``AGENTS`` order).

    ``observations`` has L + 1 rows: the one the chunk starts from, then one per step.
    """

    ids: EpisodeIds
    env_t_started: int
    observations: NDArray[np.float32]  # (L + 1, 2, 12)
    actions: NDArray[np.float32]  # (L, 2, 3) as sampled, before clipping for the game
    action_logp: NDArray[np.float32]  # (L, 2)
    action_dist_inputs: NDArray[np.float32]  # (L, 2, 6)
    rewards: NDArray[np.float64]  # (L, 2)
    terminated: bool
    truncated: bool


def to_episode(
    chunk: Chunk,
    observation_space: gymnasium.spaces.Dict,
    action_space: gymnasium.spaces.Dict,
    weights_seq_no: int,
    learners: Sequence[str] = AGENTS,
) -> MultiAgentEpisode:
    """The chunk as a NumPy ``MultiAgentEpisode`` without lookback, as RLlib's runner cuts them.

    It holds the steps of the agents ``learners`` only (in a league game against a frozen
    player, the learning side's). Built from the arrays directly: RLlib's constructor takes a
    dict per step and agent, which cost more than the game's steps themselves.
    """
    started, steps = chunk.env_t_started, len(chunk.rewards)
    episode = MultiAgentEpisode(
        chunk.ids.episode,
        observation_space=observation_space,
        action_space=action_space,
        env_t_started=started,
        len_lookback_buffer=0,
        agent_module_ids={agent: MODULES[agent] for agent in learners},
    )
    for index, agent in enumerate(AGENTS):
        if agent not in learners:
            continue
        episode.agent_episodes[agent] = SingleAgentEpisode(
            chunk.ids.agents[agent],
            agent_id=agent,
            module_id=MODULES[agent],
            multi_agent_episode_id=chunk.ids.episode,
            observations=chunk.observations[:, index],
            observation_space=observation_space[agent],
            infos=[{} for _ in range(steps + 1)],
            actions=chunk.actions[:, index],
            action_space=action_space[agent],
            rewards=chunk.rewards[:, index],
            terminated=chunk.terminated,
            truncated=chunk.truncated,
            extra_model_outputs={
                Columns.ACTION_LOGP: chunk.action_logp[:, index],
                Columns.ACTION_DIST_INPUTS: chunk.action_dist_inputs[:, index],
                WEIGHTS_SEQ_NO: np.full(steps, weights_seq_no),
            },
            t_started=started,
            len_lookback_buffer=0,
        )
        episode.agent_t_started[agent] = started
        episode.env_t_to_agent_t[agent] = InfiniteLookbackBuffer(
            list(range(started, started + steps + 1))
        )
    episode.env_t = started + steps
    episode.is_terminated, episode.is_truncated = chunk.terminated, chunk.truncated
    episode.validate()
    return episode
