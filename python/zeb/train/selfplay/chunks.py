"""What the sampler cuts its arrays into: a game's stretch of a fragment, and its episode's end."""

from __future__ import annotations

import uuid
from collections.abc import Mapping
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from zeb.core.sides import AGENTS

__all__ = ["Chunk", "Ended", "EpisodeIds", "new_ids"]


@dataclass(frozen=True)
class EpisodeIds:
    """The episode's id and each agent's, the same in every chunk of the episode."""

    episode: str
    agents: Mapping[str, str]


def new_ids() -> EpisodeIds:
    """Fresh random ids for an episode and its agents."""
    return EpisodeIds(uuid.uuid4().hex, {agent: uuid.uuid4().hex for agent in AGENTS})


@dataclass(frozen=True)
class Chunk:
    """L steps of one game, arrays indexed by step then agent (``AGENTS`` order).

    ``observations`` has L + 1 rows: the one the chunk starts from, then one per step.
    ``learners`` are the agents that learn from it: both in self-play, in a league game
    against a frozen player the learning side's only.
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
    learners: tuple[str, ...]


@dataclass(frozen=True)
class Ended:
    """What a trainer's metrics read of an episode that ended."""

    length: int
    returns: NDArray[np.float64]  # (2,)
    seconds: float
    captured: bool
    fuel_left: NDArray[np.float64]  # (2,) km/s
    self_play: bool  # both current policies played it
