"""Tuned scripted levels: the constants' search and the policies it ships."""

from functools import partial

import numpy as np
import pytest

from zeb.core.game_spec import GameSpec
from zeb.core.sides import PURSUER
from zeb.engine import PairEngine
from zeb.evaluation.tuning import TUNING_SEED, candidate_score, tune
from zeb.policies import LADDER, make_policy, opponents, seeded_policy
from zeb.policies.tuned import SHIPPED, TUNABLE, shipped_constants

CONTESTED = GameSpec.of(None, scenario="contested")
# contested's first budget, where intercept's first constants catch flee about two times in
# three: a search has something to gain there.
FIRST_CONTESTED = GameSpec("contested", {"dv_init_red": 0.24})


def _as_first_written(name, settings):
    """intercept and dodge as the registry built them before they could be tuned."""
    timestep, capture = settings.get_float("timestep"), settings.get_float("capture_distance")
    if name == "intercept":
        return opponents.InterceptPursuer(
            timestep,
            settings.get_float("terminal_time"),
            settings.get_float("dv_max_per_step_red"),
            settings.get_float("dv_init_red"),
            settings.get_float("dv_init_blue"),
            capture / 2.0,
        )
    return opponents.DodgingEvader(
        timestep, settings.get_float("dv_max_per_step_blue"), 2 * capture
    )


@pytest.mark.parametrize(
    ("untuned", "opponent"), [("intercept", "dodge_tuned"), ("dodge", "intercept_tuned")]
)
def test_the_untuned_names_fly_exactly_as_first_written(untuned, opponent):
    side = PURSUER if untuned == "intercept" else PURSUER.other
    engines = []
    for policy in (
        make_policy(untuned, side, CONTESTED),
        _as_first_written(untuned, CONTESTED.store),
    ):
        other = make_policy(opponent, side.other, CONTESTED)  # each keeps its own memory
        pair = (policy, other) if side is PURSUER else (other, policy)
        engine = PairEngine(8, *pair, CONTESTED, num_threads=1)
        engine.start(7)
        engines.append(engine)
    for _ in range(120):
        first, second = (engine.step() for engine in engines)
        np.testing.assert_array_equal(first.distances, second.distances)
        np.testing.assert_array_equal(first.fuel_left, second.fuel_left)


def test_the_ladder_flies_the_tuned_constants_of_the_scenario():
    assert LADDER[3][1:] == ("intercept_tuned", "dodge_tuned")
    for name, by_scenario in SHIPPED.items():
        assert set(by_scenario) <= {"default", "contested", "pursuer_advantage"}
        for constants in by_scenario.values():
            assert set(constants) == set(TUNABLE[name].ranges)
            for key, value in constants.items():
                low, high = TUNABLE[name].ranges[key]
                assert low <= value <= high
    # A scenario with none of its own flies the default's.
    assert shipped_constants("intercept_tuned", "no such") == SHIPPED["intercept_tuned"]["default"]


def test_a_search_beats_its_start_where_the_start_is_weak():
    """At contested's first budget intercept's plan cost weighs time too much to catch flee
    every time: a small search against flee finds constants that score higher on the same
    games, and the score it reports is the games' own."""
    tunable, game = TUNABLE["intercept_tuned"], FIRST_CONTESTED
    flee = [partial(seeded_policy, "flee", "evader", game, TUNING_SEED)]
    result = tune(tunable, game, flee, games=24, generations=2, population=6, elite=2)
    assert result.start_score == candidate_score(tunable, tunable.start, game, flee, 24)
    assert result.score == candidate_score(tunable, result.constants, game, flee, 24)
    assert result.score > result.start_score
    assert len(result.generations) == 2


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: TUNABLE["dodge_tuned"].make(CONTESTED.store, {"threshold": 2.0}),
            "dodge_tuned takes the constants threshold, horizon, margin, got threshold",
        ),
        (
            lambda: tune(TUNABLE["dodge_tuned"], CONTESTED, [], games=4, elite=0),
            "tune needs 0 < elite <= population",
        ),
    ],
)
def test_bad_constants_and_searches_are_refused(call, message):
    with pytest.raises(ValueError, match=f"^{message}"):
        call()
