"""Evaluation as a library: episodes and their summaries, tournaments, games against baselines.

The ``zeb`` command and both trainers evaluate through these functions.
"""

from zeb.evaluation.baselines import EVALUATION_SEED_OFFSET, evaluate_policy
from zeb.evaluation.episodes import EpisodeResult, Summary, play_episode
from zeb.evaluation.tournament import Tournament, play_pair, run_tournament

__all__ = [
    "EVALUATION_SEED_OFFSET",
    "EpisodeResult",
    "Summary",
    "Tournament",
    "evaluate_policy",
    "play_episode",
    "play_pair",
    "run_tournament",
]
