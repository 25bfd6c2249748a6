"""zeb.evaluation.ladder: the scripted ladders' games and ratings, and trained sides rated on
that fixed scale."""

import pytest

from zeb.core.game_spec import GameSpec
from zeb.core.scenarios import scenario_settings
from zeb.evaluation.baselines import EVALUATION_SEED_OFFSET
from zeb.evaluation.ladder import LadderRatings, play_ladder, rate_against_ladder
from zeb.evaluation.ratings import Rating, Ratings, tournament_ratings
from zeb.evaluation.tournament import run_tournament
from zeb.policies import ladder_names, make_policy

CONTESTED = scenario_settings("contested")
EPISODES, SEED = 10, 1


@pytest.fixture(scope="module")
def ladder():
    return play_ladder(
        episodes=EPISODES, seed=SEED, game=GameSpec("contested", CONTESTED, "zero_sum")
    )


def test_the_ladders_play_the_tournament_of_the_held_out_games(ladder):
    tournament = run_tournament(
        ladder_names("pursuer"),
        ladder_names("evader"),
        EPISODES,
        SEED + EVALUATION_SEED_OFFSET,
        CONTESTED,
        num_threads=1,
    )
    assert (ladder.pursuers, ladder.evaders) == (tournament.pursuers, tournament.evaders)
    assert ladder.captures == tuple(
        tuple(pair.summary.captures for pair in row) for row in tournament.pairs
    )
    assert ladder.ratings == tournament_ratings(tournament)


def test_trained_sides_are_rated_on_the_ladders_own_scale(ladder):
    """Scripted stand-ins for trained sides rate near the policies they copy, the ladder's
    ratings stay its own, and the stronger stand-ins rate higher."""
    rated = {}
    for pursuer, evader in (("intercept_tuned", "flee"), ("closing", "dodge_tuned")):
        result = rate_against_ladder(
            make_policy(pursuer, "pursuer", CONTESTED),
            make_policy(evader, "evader", CONTESTED),
            ladder,
            iteration=3,
            env_steps=300,
        )
        scripted = [r for r in result.ratings.ratings if r.policy != "trained"]
        assert scripted == list(ladder.ratings.ratings)
        for side, name in (("pursuer", pursuer), ("evader", evader)):
            trained = result.ratings.of(side, "trained")
            assert abs(trained.rating - ladder.ratings.of(side, name).rating) < 0.5
            rated[name] = trained.rating
    assert rated["intercept_tuned"] > rated["closing"]
    # The evaders' stand-ins keep the order of the evaders they copy.
    own = {name: ladder.ratings.of("evader", name).rating for name in ("flee", "dodge_tuned")}
    assert (rated["dodge_tuned"] > rated["flee"]) == (own["dodge_tuned"] > own["flee"])


def test_a_rating_line_names_each_side_and_its_ladders_top():
    ratings = Ratings(
        (
            Rating("pursuer", "trained", 1.234, 0.5, 2.0),
            Rating("pursuer", "intercept", 5.0, 4.0, 6.0),
            Rating("evader", "trained", -0.5, -1.25, 0.25),
            Rating("evader", "flee", 3.0, 2.0, 4.0),
            Rating("evader", "dodge", 2.5, 1.5, 3.5),
        )
    )
    assert LadderRatings(12, 34567, ratings).line() == (
        "rate   12  steps     34567  pursuer +1.23 [+0.50, +2.00] (intercept +5.00)  "
        "evader -0.50 [-1.25, +0.25] (dodge +2.50)"
    )
