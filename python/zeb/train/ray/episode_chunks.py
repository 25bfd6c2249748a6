"""One game's stretch of a sampled fragment as the ``MultiAgentEpisode`` RLlib's learners read.

Requires the ``ray`` extra.
"""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass

import gymnasium
import numpy as np
from numpy.typing import NDArray
from ray.rllib.core.columns import Columns
from ray.rllib.env.multi_agent_episode import MultiAgentEpisode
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
    observation_spaces: Mapping[str, gymnasium.Space],
    action_spaces: Mapping[str, gymnasium.Space],
    weights_seq_no: int,
) -> MultiAgentEpisode:
    """The chunk as a NumPy ``MultiAgentEpisode`` without lookback, as RLlib's runner cuts them."""
    steps = len(chunk.rewards)

    def per_agent(values: NDArray) -> list[dict[str, NDArray]]:
        return [{agent: row[index] for index, agent in enumerate(AGENTS)} for row in values]

    outputs = [
        {
            agent: {
                Columns.ACTION_LOGP: chunk.action_logp[t, index],
                Columns.ACTION_DIST_INPUTS: chunk.action_dist_inputs[t, index],
                WEIGHTS_SEQ_NO: weights_seq_no,
            }
            for index, agent in enumerate(AGENTS)
        }
        for t in range(steps)
    ]
    episode = MultiAgentEpisode(
        chunk.ids.episode,
        observations=per_agent(chunk.observations),
        observation_space=gymnasium.spaces.Dict(observation_spaces),
        infos=[{} for _ in range(steps + 1)],
        actions=per_agent(chunk.actions),
        action_space=gymnasium.spaces.Dict(action_spaces),
        rewards=per_agent(chunk.rewards.tolist()),
        terminateds=_flags(chunk.terminated),
        truncateds=_flags(chunk.truncated),
        extra_model_outputs=outputs,
        env_t_started=chunk.env_t_started,
        agent_t_started=dict.fromkeys(AGENTS, chunk.env_t_started),
        len_lookback_buffer=0,
        agent_episode_ids=dict(chunk.ids.agents),
        agent_module_ids=dict(MODULES),
    )
    return episode.to_numpy()


def _flags(flag: bool) -> dict[str, bool]:
    return {**dict.fromkeys(AGENTS, flag), "__all__": flag}
