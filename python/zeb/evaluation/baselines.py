"""Trained policies against the scripted baselines on held-out games: the trainers' yardstick.

:func:`evaluate_policy` plays one policy against baselines of the other side on games no
training game uses (the first episodes of the seeds ``seed + EVALUATION_SEED_OFFSET`` on, see
:func:`zeb.evaluation.tournament.play_pair`). ``zeb train`` evaluates its policy so against every
baseline at the end, and while it trains plays the policy as saved against its opponent on
another block of held-out games, from ``seed + PROGRESS_SEED_OFFSET`` on. In self-play the
capture rate and the two returns say little about whether either side gets better, since both
change at once; :func:`evaluate_against_baselines` therefore plays each trained side against the
other side's default opponent (``zeb train --backend ray`` does at every checkpoint).
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from dataclasses import dataclass

from zeb.core.game_spec import GameSpec
from zeb.core.settings import SettingValue
from zeb.core.sides import EVADER, PURSUER, Side, side_of
from zeb.evaluation.episodes import Summary
from zeb.evaluation.tournament import play_pair
from zeb.policies import Policy, policy_names, seeded_policy

__all__ = [
    "BASELINE_EVADER",
    "BASELINE_PURSUER",
    "EVALUATION_SEED_OFFSET",
    "PROGRESS_SEED_OFFSET",
    "BaselineEvaluation",
    "evaluate_against_baselines",
    "evaluate_policy",
]

# Evaluation games are seeded this far from the training seed, beyond the seeds of the
# training games.
EVALUATION_SEED_OFFSET = 1_000_003
# The held-out games ``zeb train`` plays while it trains: the block after the final
# evaluation's, apart from it while that plays fewer than a million games per baseline.
PROGRESS_SEED_OFFSET = 2 * EVALUATION_SEED_OFFSET
BASELINE_EVADER = EVADER.default_opponent
BASELINE_PURSUER = PURSUER.default_opponent


def evaluate_policy(
    policy: Policy,
    side: Side | str,
    opponents: Sequence[str] | None = None,
    *,
    episodes: int,
    seed: int,
    game: GameSpec | Mapping[str, SettingValue] | None = None,
    num_threads: int | None = 1,
    seed_offset: int = EVALUATION_SEED_OFFSET,
) -> dict[str, Summary]:
    """Play ``policy``, flying ``side``, against each of ``opponents`` on held-out games.

    ``opponents`` are policy names of the other side (every scripted one by default). Each
    pairing plays ``episodes`` games of ``game`` (a :class:`~zeb.core.game_spec.GameSpec`, or
    plain settings under the training rules), the first episodes of the seeds from
    ``seed + seed_offset`` on (:data:`EVALUATION_SEED_OFFSET`, or another block such as
    :data:`PROGRESS_SEED_OFFSET`). Returns each pairing's summary by the opponent's name.
    """
    learner = side_of(side)
    other = learner.other
    first = seed + seed_offset
    game = GameSpec.from_settings(game)
    summaries = {}
    for name in policy_names(other) if opponents is None else opponents:
        opponent = seeded_policy(name, other, game, first)
        pursuer, evader = (policy, opponent) if learner is PURSUER else (opponent, policy)
        results = play_pair(pursuer, evader, episodes, first, game, num_threads)
        summaries[name] = Summary.of(results)
    return summaries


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
    pursuer: Policy,
    evader: Policy,
    *,
    iteration: int,
    env_steps: int,
    episodes: int,
    seed: int,
    game: GameSpec | Mapping[str, SettingValue] | None = None,
) -> BaselineEvaluation:
    """Play ``pursuer`` against the passive evader and the closing pursuer against ``evader``.

    Both as :func:`evaluate_policy` plays them; ``iteration`` and ``env_steps`` only label the
    result.
    """
    options = {"episodes": episodes, "seed": seed, "game": game}
    against_passive = evaluate_policy(pursuer, PURSUER, [BASELINE_EVADER], **options)
    by_closing = evaluate_policy(evader, EVADER, [BASELINE_PURSUER], **options)
    return BaselineEvaluation(
        iteration=iteration,
        env_steps=env_steps,
        episodes=episodes,
        captures_vs_passive=against_passive[BASELINE_EVADER].captures,
        return_vs_passive=against_passive[BASELINE_EVADER].mean_pursuer_return,
        captures_by_closing=by_closing[BASELINE_PURSUER].captures,
        return_by_closing=by_closing[BASELINE_PURSUER].mean_pursuer_return,
    )
