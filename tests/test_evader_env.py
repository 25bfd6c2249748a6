"""zeb.EvaderEnv, the mirror of PursuerEnv; what both one-side environments share: opponents by
name, the end of an episode, and seeding."""

import warnings

import gymnasium
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env

from zeb import EvaderEnv, PursuerEnv, PursuitEvasionEnv
from zeb.core.rules import outcome_name
from zeb.policies import ClosingPursuer, FleeEvader


@pytest.mark.parametrize("rules", ["game", "zero_sum"])
def test_gymnasium_checks(rules):
    env = gymnasium.make("zeb/Evader-v0", rules=rules)
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message=".*infinity.*")
        check_env(env.unwrapped)
    env.close()


def test_the_evaders_side_of_the_two_player_game_against_the_closing_pursuer():
    raw = {"normalized_actions": False, "normalized_observations": False}
    single = gymnasium.make("zeb/Evader-v0", settings={"capture_distance": 4.0}, **raw)
    assert isinstance(single.unwrapped.pursuer, ClosingPursuer)
    pair = PursuitEvasionEnv({"capture_distance": 4.0}, **raw)
    pursuer = ClosingPursuer(10.0, miss_tolerance=2.0)
    observation, info = single.reset(seed=6)
    observations, infos = pair.reset(seed=6)
    assert info == infos["blue_sat"]
    flee = FleeEvader(0.005)
    while pair.agents:
        action = flee(observation)
        observation, reward, terminated, truncated, info = single.step(action)
        observations, rewards, terminations, truncations, infos = pair.step(
            {"blue_sat": action, "red_sat": pursuer(observations["red_sat"])}
        )
        assert (reward, terminated, truncated) == (
            rewards["blue_sat"],
            terminations["blue_sat"],
            truncations["blue_sat"],
        )
        assert info == infos["blue_sat"]
        assert reward == -rewards["red_sat"] and reward != 0.0
    assert outcome_name(info["outcome"]) in ("capture", "fuel_out")


@pytest.mark.parametrize(
    ("env_class", "keyword", "opponent", "error", "message"),
    [
        (EvaderEnv, "pursuer", "flee", ValueError, "unknown pursuer policy 'flee'"),
        (PursuerEnv, "evader", "closing", ValueError, "unknown evader policy 'closing'"),
        (PursuerEnv, "evader", 3, TypeError, "evader must be a policy .* got int"),
        (EvaderEnv, "pursuer", None, None, None),
        (PursuerEnv, "evader", "flee", None, None),
    ],
)
def test_opponents_by_name_or_callable(env_class, keyword, opponent, error, message):
    if error is None:
        env = env_class(**{keyword: opponent})
        assert callable(getattr(env, keyword))
        return
    with pytest.raises(error, match=message):
        env_class(**{keyword: opponent})


@pytest.mark.parametrize("env_class", [PursuerEnv, EvaderEnv])
def test_step_before_reset_and_after_the_end_is_refused(env_class):
    env = env_class({"terminal_time": 20.0})
    action = np.zeros(3, dtype=np.float32)
    with pytest.raises(RuntimeError, match=r"no episode running: call reset\(\) first"):
        env.step(action)
    env.reset(seed=0)
    env.step(action)
    *_, truncated, info = env.step(action)
    assert truncated and outcome_name(info["outcome"]) == "time_limit"
    with pytest.raises(RuntimeError, match="no episode running"):
        env.step(action)
    env.reset()
    env.step(action)


def first_observations(make):
    return [make().reset()[0] for _ in range(3)]


@pytest.mark.parametrize("env_id", ["zeb/Pursuer-v0", "zeb/Evader-v0"])
def test_unseeded_copies_differ_and_seeds_reproduce(env_id):
    unseeded = first_observations(lambda: gymnasium.make(env_id))
    assert not np.array_equal(unseeded[0], unseeded[1])
    assert not np.array_equal(unseeded[1], unseeded[2])
    vector = gymnasium.make_vec(env_id, 4, vectorization_mode="sync")
    observations, _ = vector.reset()
    assert len({row.tobytes() for row in observations}) == 4
    seeded = [gymnasium.make(env_id).reset(seed=12)[0] for _ in range(2)]
    np.testing.assert_array_equal(seeded[0], seeded[1])
    # An explicit random_seed setting is the first unseeded reset's seed.
    env = gymnasium.make(env_id, settings={"random_seed": 12})
    np.testing.assert_array_equal(env.reset()[0], seeded[0])
