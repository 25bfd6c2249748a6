"""Scenarios: the presets, how they meet the user's settings, every environment's scenario=
and the Gymnasium ids of each side in each scenario."""

import gymnasium
import pytest
from conftest import f32

import zeb
from zeb import EvaderEnv, EvaderVectorEnv, PursuerEnv, PursuerVectorEnv, PursuitEvasionEnv
from zeb.core.scenarios import (
    SCENARIOS,
    get_scenario,
    scenario_names,
    scenario_of,
    scenario_settings,
)
from zeb.core.settings import make_settings
from zeb.envs.registration import env_id
from zeb.evaluation.tournament import run_tournament

UNKNOWN = "unknown scenario 'easy'; the scenarios are default, contested, pursuer_advantage"


def test_the_scenarios_and_their_settings():
    assert scenario_names() == ("default", "contested", "pursuer_advantage")
    assert zeb.scenarios.SCENARIOS is SCENARIOS
    assert dict(get_scenario("default").settings) == {}
    assert dict(get_scenario("contested").settings) == {"dv_init_red": 0.21}
    assert dict(get_scenario("pursuer_advantage").settings) == {"dv_init_red": 0.4}
    for scenario in SCENARIOS:
        make_settings(scenario.settings)  # every preset is a valid set of settings
        assert scenario.description
    with pytest.raises(TypeError):
        get_scenario("contested").settings["dv_init_red"] = 1.0  # type: ignore[index]


def test_the_users_settings_lie_on_top_of_the_scenarios():
    assert scenario_settings("contested") == {"dv_init_red": 0.21}
    assert scenario_settings("contested", {"dv_init_red": 0.3, "capture_distance": 2.0}) == {
        "dv_init_red": 0.3,
        "capture_distance": 2.0,
    }
    assert scenario_settings("default", {"timestep": 5.0}) == {"timestep": 5.0}


def test_an_unknown_scenario_is_refused_by_name():
    for refused in (
        lambda: get_scenario("easy"),
        lambda: PursuerEnv(scenario="easy"),
        lambda: env_id("pursuer", "easy"),
    ):
        with pytest.raises(ValueError) as error:
            refused()
        assert str(error.value) == UNKNOWN


def _game_settings(env):
    return env.game.settings if hasattr(env, "game") else env.batch.settings


def _batch_vec_env(**options):
    pytest.importorskip("stable_baselines3")
    from zeb.train.sb3 import BatchVecEnv

    return BatchVecEnv(2, "pursuer", **options)


@pytest.mark.parametrize(
    "make",
    [
        PursuerEnv,
        EvaderEnv,
        PursuitEvasionEnv,
        lambda **options: PursuerVectorEnv(2, num_threads=1, **options),
        lambda **options: EvaderVectorEnv(2, num_threads=1, **options),
        _batch_vec_env,
    ],
    ids=["pursuer", "evader", "both", "pursuer-vector", "evader-vector", "sb3"],
)
def test_every_environment_plays_its_scenario_under_the_users_settings(make):
    assert _game_settings(make()).get_float("dv_init_red") == f32(0.2)
    contested = _game_settings(make(scenario="contested"))
    assert contested.get_float("dv_init_red") == f32(0.21)
    mixed = _game_settings(make(scenario="contested", settings={"dv_init_blue": 0.1}))
    assert (mixed.get_float("dv_init_red"), mixed.get_float("dv_init_blue")) == (
        f32(0.21),
        f32(0.1),
    )
    overridden = _game_settings(make(scenario="pursuer_advantage", settings={"dv_init_red": 0.3}))
    assert overridden.get_float("dv_init_red") == f32(0.3)


@pytest.mark.parametrize(
    ("side", "scenario", "expected"),
    [
        ("pursuer", "default", "zeb/Pursuer-v0"),
        ("evader", "default", "zeb/Evader-v0"),
        ("pursuer", "contested", "zeb/Pursuer-contested-v0"),
        ("evader", "pursuer_advantage", "zeb/Evader-pursuer_advantage-v0"),
    ],
)
def test_gymnasium_ids(side, scenario, expected):
    assert env_id(side, scenario) == expected
    budget = f32(0.2 if scenario == "default" else get_scenario(scenario).settings["dv_init_red"])
    single = gymnasium.make(expected).unwrapped
    assert (single.side.role, single.scenario) == (side, scenario)
    assert single.game.settings.get_float("dv_init_red") == budget
    vector = gymnasium.make_vec(expected, 2, num_threads=1)
    assert (vector.side.role, vector.scenario) == (side, scenario)
    assert vector.batch.settings.get_float("dv_init_red") == budget


def test_every_side_has_an_id_in_every_scenario():
    ids = {key for key in gymnasium.registry if key.startswith("zeb/")}
    expected = {env_id(side, name) for side in ("pursuer", "evader") for name in scenario_names()}
    assert expected <= ids


def test_the_contested_scenario_is_contested():
    """intercept_tuned, the strongest scripted pursuer, catches flee, the hardest scripted
    evader for it, in most games there but not in all, and never at the game's own settings."""

    def captures(scenario):
        played = scenario_settings(scenario)
        tournament = run_tournament(["intercept_tuned"], ["flee"], 100, 42, played, num_threads=2)
        return tournament.pairs[0][0].summary.captures

    assert captures("default") == 0
    assert 50 <= captures("contested") <= 90


@pytest.mark.parametrize(
    ("settings", "expected"),
    [
        ({}, "default"),
        ({"dv_init_red": 0.21}, "contested"),
        ({"dv_init_red": 0.21, "capture_distance": 3.0}, "contested"),
        ({"dv_init_red": 0.4}, "pursuer_advantage"),
        ({"dv_init_red": 0.3}, "default"),
    ],
)
def test_a_games_scenario_is_the_one_whose_settings_it_holds(settings, expected):
    assert scenario_of(make_settings(settings)) == expected
