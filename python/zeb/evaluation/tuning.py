"""A cross-entropy search over a scripted policy's constants against chosen opponents.

:func:`tune` draws candidates of a :class:`~zeb.policies.tuned.Tunable`'s constants from a
normal distribution over their ranges, plays each against every opponent on the same games,
keeps the best few and draws the next generation around them. A pursuer's candidates are
scored by the pursuer's mean episode score (:func:`zeb.evaluation.tournament.episode_score`),
an evader's by one minus it, over all opponents' games alike. The first candidate is the
starting constants, so the result is never worse than the start on the games searched.

The games are the first episodes of the seeds from :data:`TUNING_SEED` on, which no training,
evaluation or docs tournament plays.
"""

from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import Callable

import numpy as np

from zeb.core.game_spec import GameSpec
from zeb.core.sides import PURSUER
from zeb.evaluation.tournament import episode_score, play_pair
from zeb.policies import Policy
from zeb.policies.tuned import Constants, Tunable

__all__ = ["TUNING_SEED", "Opponent", "SearchResult", "candidate_score", "tune"]

TUNING_SEED = 3_000_000_019
"""The seed of the first game of every search (seeds are taken modulo 2**32)."""

Opponent = Callable[[], Policy]
"""Builds a fresh opponent policy for a round of games."""


@dataclass(frozen=True)
class SearchResult:
    """The best constants found and their score, with each generation's best score."""

    constants: dict[str, float]
    score: float
    start_score: float
    generations: list[float] = field(default_factory=list)


def candidate_score(
    tunable: Tunable,
    constants: Constants,
    game: GameSpec,
    opponents: Sequence[Opponent],
    games: int,
    seed: int = TUNING_SEED,
) -> float:
    """The score of ``constants`` (higher is better for ``tunable``'s side) over ``games``
    games against each of ``opponents``, from ``seed`` on."""
    settings = game.store
    scores = []
    for opponent in opponents:
        mine, theirs = tunable.make(settings, constants), opponent()
        pursuer, evader = (mine, theirs) if tunable.side is PURSUER else (theirs, mine)
        results = play_pair(pursuer, evader, games, seed, game, num_threads=1)
        scores += [episode_score(result, settings) for result in results]
    mean = math.fsum(scores) / len(scores)
    return mean if tunable.side is PURSUER else 1.0 - mean


def tune(
    tunable: Tunable,
    game: GameSpec,
    opponents: Sequence[Opponent],
    *,
    games: int,
    generations: int = 4,
    population: int = 12,
    elite: int = 4,
    start: Mapping[str, float] | None = None,
    rng_seed: int = 0,
) -> SearchResult:
    """Search ``tunable``'s constants against ``opponents`` in ``game``.

    Starts from ``start`` (the untuned constants by default) with a spread of a quarter of each
    range; raises ValueError unless ``0 < elite <= population`` and ``generations >= 1``.
    """
    if not (0 < elite <= population and generations >= 1 and games >= 1):
        raise ValueError("tune needs 0 < elite <= population, generations >= 1 and games >= 1")
    names = list(tunable.ranges)
    low = np.array([tunable.ranges[name][0] for name in names])
    high = np.array([tunable.ranges[name][1] for name in names])
    first = np.array([(start or tunable.start)[name] for name in names], dtype=float)
    mean, spread = first.copy(), 0.25 * (high - low)
    rng = np.random.default_rng(rng_seed)

    def score_of(point: np.ndarray) -> float:
        constants = dict(zip(names, map(float, point)))
        return candidate_score(tunable, constants, game, opponents, games)

    start_score = score_of(first)
    best, best_score = first, start_score
    history = []
    for generation in range(generations):
        drawn = np.clip(rng.normal(mean, spread, (population, len(names))), low, high)
        if generation == 0:
            drawn[0] = first
        known = generation == 0  # the first candidate, the start, is scored already
        scores = np.array(
            [start_score if known and k == 0 else score_of(point) for k, point in enumerate(drawn)]
        )
        order = np.argsort(-scores, kind="stable")
        if scores[order[0]] > best_score:
            best, best_score = drawn[order[0]], float(scores[order[0]])
        chosen = drawn[order[:elite]]
        mean = chosen.mean(axis=0)
        # A floor keeps the search from collapsing before it has looked around.
        spread = np.maximum(chosen.std(axis=0), 0.02 * (high - low))
        history.append(float(scores[order[0]]))
    return SearchResult(dict(zip(names, map(float, best))), best_score, start_score, history)
