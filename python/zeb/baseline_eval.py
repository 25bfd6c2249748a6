"""Trained policies against fixed baselines on held-out games, the yardstick of self-play.

In self-play the capture rate and the two returns say little about whether either side gets
better: both change at once. Played against fixed opponents they do: the trained pursuer
against the :data:`BASELINE_EVADER` (``passive``) and the :data:`BASELINE_PURSUER`
(``closing``) against the trained evader, on games no training game uses (the seeds from
``seed + EVALUATION_SEED_OFFSET`` on, see :func:`zeb.tournament.play_pair`).
"""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass

from zeb.rules import DEFAULT_RULES
from zeb.runner import Summary
from zeb.settings import SettingValue, make_settings
from zeb.tournament import BatchPolicy, batch_policy, play_pair

__all__ = [
    "BASELINE_EVADER",
    "BASELINE_PURSUER",
    "EVALUATION_SEED_OFFSET",
    "BaselineEvaluation",
    "evaluate_against_baselines",
]

# Evaluation games are seeded this far from the training seed, beyond the seeds of the
# training games.
EVALUATION_SEED_OFFSET = 1_000_003
BASELINE_EVADER = "passive"
BASELINE_PURSUER = "closing"


@dataclass(frozen=True)
class BaselineEvaluation:
    """Both trained sides against the baselines after ``env_steps`` steps of training."""

    iteration: int
    env_steps: int
    episodes: int  # of each pairing
    captures_vs_passive: int  # by the trained pursuer of the passive evader
    return_vs_passive: float  # the trained pursuer's mean return there
    captures_by_closing: int  # of the trained evader by the closing pursuer
    return_by_closing: float  # the closing pursuer's mean return there

    def line(self) -> str:
        """One line for the console."""
        return (
            f"eval {self.iteration:4d}  steps {self.env_steps:9d}  pursuer vs {BASELINE_EVADER}: "
            f"{self.captures_vs_passive}/{self.episodes} captures, return "
            f"{self.return_vs_passive:.1f}  {BASELINE_PURSUER} vs evader: "
            f"{self.captures_by_closing}/{self.episodes} captures, return "
            f"{self.return_by_closing:.1f}"
        )


def evaluate_against_baselines(
    pursuer: BatchPolicy,
    evader: BatchPolicy,
    *,
    iteration: int,
    env_steps: int,
    episodes: int,
    seed: int,
    settings: Mapping[str, SettingValue] | None = None,
    rules: str = DEFAULT_RULES,
) -> BaselineEvaluation:
    """Play ``pursuer`` against the passive evader and the closing pursuer against ``evader``.

    Each pairing plays ``episodes`` games, the first episodes of the seeds
    ``seed + EVALUATION_SEED_OFFSET`` on, under ``rules``; ``iteration`` and ``env_steps`` only
    label the result.
    """
    store = make_settings(settings)
    first = seed + EVALUATION_SEED_OFFSET

    def play(red: BatchPolicy, blue: BatchPolicy) -> Summary:
        results = play_pair(red, blue, episodes, first, settings, num_threads=1, rules=rules)
        return Summary.of(results)

    against_passive = play(pursuer, batch_policy(BASELINE_EVADER, "blue_sat", store, first))
    by_closing = play(batch_policy(BASELINE_PURSUER, "red_sat", store, first), evader)
    return BaselineEvaluation(
        iteration=iteration,
        env_steps=env_steps,
        episodes=episodes,
        captures_vs_passive=against_passive.captures,
        return_vs_passive=against_passive.mean_pursuer_return,
        captures_by_closing=by_closing.captures,
        return_by_closing=by_closing.mean_pursuer_return,
    )
