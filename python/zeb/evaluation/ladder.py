"""Trained sides rated against the scripted ladders, pursuers and evaders on one scale.

The scripted ladder of each side (:func:`zeb.policies.ladder_names`) plays the other side's on
held-out games once (:func:`play_ladder`), and the ladders' Bradley–Terry ratings
(:mod:`zeb.evaluation.ratings`) are fitted to those games alone. At every checkpoint
:func:`rate_against_ladder` plays the trained pursuer against every scripted evader and the
trained evader, every scripted pursuer against the trained evader, on the same games, and fits
the two trained sides' ratings to the whole matrix of captures with the ladders' ratings held
where they are: the scale is the same at every checkpoint. A rating above a scripted policy's
of the same side is a policy that does better than it against the same opponents.
"""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass

from zeb.core.game_spec import GameSpec
from zeb.core.settings import SettingValue
from zeb.core.sides import EVADER, PURSUER, Side
from zeb.evaluation.baselines import EVALUATION_SEED_OFFSET, evaluate_policy
from zeb.evaluation.episodes import Summary
from zeb.evaluation.ratings import Rating, Ratings, fit_ratings, rate_players
from zeb.evaluation.tournament import play_pair
from zeb.policies import Policy, ladder_names, seeded_policy

__all__ = ["TRAINED", "LadderGames", "LadderRatings", "play_ladder", "rate_against_ladder"]

TRAINED = "trained"
"""The name of a trained side among the ladder's in its ratings."""


@dataclass(frozen=True)
class LadderGames:
    """The captures of every scripted pursuer of the ladder (rows) of every scripted evader."""

    pursuers: tuple[str, ...]
    evaders: tuple[str, ...]
    captures: tuple[tuple[int, ...], ...]
    ratings: Ratings  # the ladders' own, fitted to these captures
    episodes: int  # of each pair
    seed: int  # the run's: the games are the held-out ones of this seed
    game: GameSpec


def play_ladder(
    *, episodes: int, seed: int, game: GameSpec | Mapping[str, SettingValue] | None = None
) -> LadderGames:
    """Every scripted pursuer of the ladder against every scripted evader, ``episodes`` games
    each of ``game``, on the held-out games of ``seed`` (see
    :func:`zeb.evaluation.baselines.evaluate_policy`, which takes ``game`` alike).
    """
    game = GameSpec.from_settings(game)
    first = seed + EVALUATION_SEED_OFFSET
    pursuers, evaders = tuple(ladder_names(PURSUER)), tuple(ladder_names(EVADER))
    options = {"episodes": episodes, "seed": seed, "game": game}
    captures = tuple(
        _captures(seeded_policy(name, PURSUER, game, first), PURSUER, evaders, options)
        for name in pursuers
    )
    ratings = rate_players(pursuers, evaders, captures, episodes)
    return LadderGames(pursuers, evaders, captures, ratings, episodes, seed, game)


def _captures(
    policy: Policy, side: Side, opponents: tuple[str, ...], options: dict
) -> tuple[int, ...]:
    summaries = evaluate_policy(policy, side, opponents, **options)
    return tuple(summaries[name].captures for name in opponents)


@dataclass(frozen=True)
class LadderRatings:
    """The ratings of the trained sides and the ladder after ``env_steps`` steps of training."""

    iteration: int
    env_steps: int
    ratings: Ratings

    def line(self) -> str:
        """One line for the console: each trained side's rating and its ladder's top one's."""
        parts = [f"rate {self.iteration:4d}  steps {self.env_steps:9d}"]
        for side in (PURSUER, EVADER):
            trained = self.ratings.of(side.role, TRAINED)
            top = [r for r in self.ratings.ratings if r.side == side.role][-1]
            parts.append(
                f"{side.role} {trained.rating:+.2f} [{trained.rating_low:+.2f}, "
                f"{trained.rating_high:+.2f}] ({top.policy} {top.rating:+.2f})"
            )
        return "  ".join(parts)


def rate_against_ladder(
    pursuer: Policy,
    evader: Policy,
    ladder: LadderGames,
    *,
    iteration: int,
    env_steps: int,
) -> LadderRatings:
    """Rate ``pursuer`` and ``evader`` (as :data:`TRAINED`) against the scripted ``ladder``.

    They play the ladder of the other side and each other on the ladder's games and rules; the
    ladder's ratings stay its own. ``iteration`` and ``env_steps`` only label the result.
    """
    options = {"episodes": ladder.episodes, "seed": ladder.seed, "game": ladder.game}
    caught = _captures(pursuer, PURSUER, ladder.evaders, options)
    escaped = _captures(evader, EVADER, ladder.pursuers, options)
    first = ladder.seed + EVALUATION_SEED_OFFSET
    mutual = play_pair(pursuer, evader, ladder.episodes, first, ladder.game, 1)
    captures = [[Summary.of(mutual).captures, *caught]]
    captures += [[escaped[row], *ladder.captures[row]] for row in range(len(ladder.pursuers))]
    # Rows and columns: the trained side first, then its ladder's, as ladder.ratings lists them.
    pursuers = len(ladder.pursuers)
    scripted = ladder.ratings.ratings
    positions = [*range(1, pursuers + 1), *range(pursuers + 2, len(scripted) + 2)]
    fixed = {position: rating.rating for position, rating in zip(positions, scripted)}
    values, errors = fit_ratings(captures, ladder.episodes, fixed=fixed)
    trained = [
        Rating.of(side.role, TRAINED, float(values[at]), float(errors[at]))
        for side, at in ((PURSUER, 0), (EVADER, pursuers + 1))
    ]
    ratings = (trained[0], *scripted[:pursuers], trained[1], *scripted[pursuers:])
    return LadderRatings(iteration, env_steps, Ratings(ratings))
