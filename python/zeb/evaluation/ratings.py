"""Ratings: one number per policy, pursuers and evaders on one scale, from a tournament's captures.

The model is Bradley–Terry's: pursuer p captures evader e in a game with probability
``logistic(r_p - r_e)``, independently from game to game. The ratings are the mode of the
posterior with an independent Gaussian prior ``N(0, PRIOR_SD**2)`` on every rating, found by
Newton's method with a backtracking line search. The prior is weak (a capture rate of 99 % is
a difference of 4.6), and it keeps the ratings finite when a pair is decided in every game.

The likelihood does not change when every rating moves by the same amount; the prior then
puts the mode where the ratings' mean is 0, which anchors the scale. The 95 % intervals come
from the curvature of the log posterior at the mode (a Laplace approximation), taken with the
mean held at 0.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike, NDArray

from zeb.core.sides import EVADER, PURSUER
from zeb.evaluation.tables import format_table, policy_label
from zeb.evaluation.tournament import Tournament

__all__ = [
    "PRIOR_SD",
    "Rating",
    "Ratings",
    "fit_ratings",
    "log_posterior",
    "rate_players",
    "tournament_ratings",
]

PRIOR_SD = 3.0
"""The prior's standard deviation of every rating, in logits."""

_Z95 = 1.959963984540054  # the standard normal quantile of 0.975


def _design(pursuers: int, evaders: int) -> NDArray[np.float64]:
    """One row per pair, pursuer by pursuer: +1 at the pursuer's rating, -1 at the evader's."""
    rows = np.zeros((pursuers * evaders, pursuers + evaders))
    for p in range(pursuers):
        for e in range(evaders):
            rows[p * evaders + e, p] = 1.0
            rows[p * evaders + e, pursuers + e] = -1.0
    return rows


def _checked_counts(
    captures: ArrayLike, games: ArrayLike
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    caught = np.asarray(captures, dtype=np.float64)
    played = np.broadcast_to(np.asarray(games, dtype=np.float64), caught.shape)
    if caught.ndim != 2 or caught.size == 0:
        raise ValueError(f"captures must be a (pursuers, evaders) matrix, got shape {caught.shape}")
    if not (np.all(caught >= 0) and np.all(caught <= played)):
        raise ValueError("captures must lie between 0 and the number of games")
    return caught, played


def log_posterior(
    ratings: ArrayLike, captures: ArrayLike, games: ArrayLike, prior_sd: float = PRIOR_SD
) -> float:
    """The log posterior (up to a constant) of ``ratings``: pursuers' first, then evaders'.

    ``captures[p][e]`` of ``games[p][e]`` (or of ``games`` in every pair) are pursuer p's
    captures of evader e.
    """
    caught, played = _checked_counts(captures, games)
    r = np.asarray(ratings, dtype=np.float64)
    gaps = _design(*caught.shape) @ r
    k, n = caught.ravel(), played.ravel()
    # log logistic(x) = -log(1 + e^-x), without overflow.
    likelihood = -(k * np.logaddexp(0.0, -gaps) + (n - k) * np.logaddexp(0.0, gaps)).sum()
    return float(likelihood - r @ r / (2.0 * prior_sd**2))


def _chances_and_curvature(
    design: NDArray[np.float64],
    games: NDArray[np.float64],
    ratings: NDArray[np.float64],
    precision: float,
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """Each pair's capture probability, and minus the Hessian of the log posterior."""
    chances = 1.0 / (1.0 + np.exp(-(design @ ratings)))
    weights = games * chances * (1.0 - chances)
    curvature = design.T @ (design * weights[:, None]) + precision * np.eye(len(ratings))
    return chances, curvature


def fit_ratings(
    captures: ArrayLike,
    games: ArrayLike,
    prior_sd: float = PRIOR_SD,
    fixed: Mapping[int, float] | None = None,
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """The ratings at the posterior's mode and their standard errors, pursuers' first.

    Arguments as for :func:`log_posterior`. ``fixed`` holds some ratings at given values, by
    index: the others are the mode given them, and then the fixed ones, not the mean, anchor
    the scale (their errors are 0). Raises ValueError for counts that are not a non-empty
    matrix of captures within the games, or a prior that is not positive.
    """
    if not prior_sd > 0.0:
        raise ValueError(f"prior_sd must be positive, got {prior_sd}")
    caught, played = _checked_counts(captures, games)
    design = _design(*caught.shape)
    k, n = caught.ravel(), played.ravel()
    precision = 1.0 / prior_sd**2
    ratings = np.zeros(design.shape[1])
    free = np.ones(len(ratings), dtype=bool)
    for index, value in (fixed or {}).items():
        ratings[index], free[index] = value, False
    for _ in range(100):
        chances, curvature = _chances_and_curvature(design, n, ratings, precision)
        gradient = design.T @ (k - n * chances) - precision * ratings
        step = np.zeros(len(ratings))
        step[free] = np.linalg.solve(curvature[np.ix_(free, free)], gradient[free])
        # The log posterior is concave, so halving the step soon makes it rise.
        now, size = log_posterior(ratings, caught, played, prior_sd), 1.0
        while log_posterior(ratings + size * step, caught, played, prior_sd) < now and size > 1e-9:
            size /= 2.0
        ratings = ratings + size * step
        if np.max(np.abs(size * step)) < 1e-12:
            break
    curvature = _chances_and_curvature(design, n, ratings, precision)[1]
    if not free.all():
        errors = np.zeros(len(ratings))
        errors[free] = np.sqrt(np.diag(np.linalg.inv(curvature[np.ix_(free, free)])))
        return ratings, errors
    # Moving every rating alike is an eigenvector of the curvature, of eigenvalue `precision`
    # (the likelihood is flat that way). Setting that eigenvalue to 1 keeps the inverse well
    # conditioned under a weak prior; taking the direction out of the inverse holds the mean
    # at 0.
    shift = np.full((len(ratings), len(ratings)), 1.0 / len(ratings))
    covariance = np.linalg.inv(curvature + (1.0 - precision) * shift) - shift
    return ratings, np.sqrt(np.diag(covariance))


@dataclass(frozen=True)
class Rating:
    """One policy's rating on one side, with its 95 % interval."""

    side: str  # "pursuer" or "evader"
    policy: str
    rating: float
    rating_low: float
    rating_high: float

    @classmethod
    def of(cls, side: str, policy: str, rating: float, error: float) -> Rating:
        """The rating with the 95 % interval of its standard ``error``."""
        return cls(side, policy, rating, rating - _Z95 * error, rating + _Z95 * error)

    def as_dict(self) -> dict[str, object]:
        """A flat record for JSON."""
        return {
            "side": self.side,
            "policy": self.policy,
            "rating": self.rating,
            "rating_low": self.rating_low,
            "rating_high": self.rating_high,
        }


@dataclass(frozen=True)
class Ratings:
    """The ratings of a tournament's pursuers, then its evaders, in the tournament's order."""

    ratings: tuple[Rating, ...]

    def of(self, side: str, policy: str) -> Rating:
        """The rating of ``policy`` playing ``side``; KeyError if it did not play."""
        for rating in self.ratings:
            if (rating.side, rating.policy) == (side, policy):
                return rating
        raise KeyError(f"no rating of {side} {policy!r}")

    def records(self) -> list[dict[str, object]]:
        """One flat record per rating."""
        return [rating.as_dict() for rating in self.ratings]

    def table(self) -> str:
        """A titled text table: side, policy (:func:`zeb.evaluation.tables.policy_label`),
        rating and 95 % interval."""
        title = "rating (capture log-odds = pursuer's - evader's; mean 0) [95 % interval]"
        header = ["side", "policy", "rating", "interval"]
        rows = [
            [
                r.side,
                policy_label(r.policy, r.side),
                f"{r.rating:.2f}",
                f"[{r.rating_low:.2f}, {r.rating_high:.2f}]",
            ]
            for r in self.ratings
        ]
        return f"{title}\n{format_table(header, rows, label_columns=2)}"


def tournament_ratings(tournament: Tournament, prior_sd: float = PRIOR_SD) -> Ratings:
    """The ratings of every pursuer and evader of ``tournament`` from its captures."""
    captures = [[pair.summary.captures for pair in row] for row in tournament.pairs]
    games = [[pair.summary.episodes for pair in row] for row in tournament.pairs]
    return rate_players(tournament.pursuers, tournament.evaders, captures, games, prior_sd)


def rate_players(
    pursuers: Sequence[str],
    evaders: Sequence[str],
    captures: ArrayLike,
    games: ArrayLike,
    prior_sd: float = PRIOR_SD,
) -> Ratings:
    """The ratings of the named ``pursuers`` and ``evaders`` from their captures.

    ``captures`` and ``games`` as for :func:`log_posterior`, rows and columns in the order of
    the names; a pair that played no games tells nothing.
    """
    ratings, errors = fit_ratings(captures, games, prior_sd)
    players = [(PURSUER.role, name) for name in pursuers]
    players += [(EVADER.role, name) for name in evaders]
    return Ratings(
        tuple(
            Rating.of(side, name, float(r), float(se))
            for (side, name), r, se in zip(players, ratings, errors)
        )
    )
