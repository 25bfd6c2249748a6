"""One game's stretch of a sampled fragment (:class:`zeb.train.selfplay.chunks.Chunk`) as the
``MultiAgentEpisode`` RLlib's learners read.

Requires the ``ray`` extra.
"""

from __future__ import annotations

import gymnasium
import numpy as np
from ray.rllib.core.columns import Columns
from ray.rllib.env.multi_agent_episode import MultiAgentEpisode
from ray.rllib.env.single_agent_episode import SingleAgentEpisode
from ray.rllib.utils.metrics import WEIGHTS_SEQ_NO

from zeb.core.sides import AGENTS
from zeb.train.ray.env import MODULES
from zeb.train.ray.rllib_internals import set_agent_steps
from zeb.train.selfplay.chunks import Chunk

__all__ = ["to_episode"]


def to_episode(
    chunk: Chunk,
    observation_space: gymnasium.spaces.Dict,
    action_space: gymnasium.spaces.Dict,
    weights_seq_no: int,
    reward_scale: float,
) -> MultiAgentEpisode:
    """The chunk as a NumPy ``MultiAgentEpisode`` without lookback, as RLlib's runner cuts them.

    It holds the steps of the chunk's ``learners`` only (in a league game against a frozen
    player, the learning side's), each tagged with ``weights_seq_no``, with the rewards the
    learner trains on: the game's times ``reward_scale``. Built from the arrays directly:
    RLlib's constructor takes a dict per step and agent, which cost more than the game's steps
    themselves.
    """
    started, steps = chunk.env_t_started, len(chunk.rewards)
    episode = MultiAgentEpisode(
        chunk.ids.episode,
        observation_space=observation_space,
        action_space=action_space,
        env_t_started=started,
        len_lookback_buffer=0,
        agent_module_ids={agent: MODULES[agent] for agent in chunk.learners},
    )
    for index, agent in enumerate(AGENTS):
        if agent not in chunk.learners:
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
            rewards=chunk.rewards[:, index] * reward_scale,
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
        set_agent_steps(episode, agent, started, steps)
    episode.env_t = started + steps
    episode.is_terminated, episode.is_truncated = chunk.terminated, chunk.truncated
    episode.validate()
    return episode
