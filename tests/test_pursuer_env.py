"""zeb.PursuerEnv: the Gymnasium checks, its registration, and the evader policy it drives."""

import warnings

import gymnasium
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env

import zeb
from zeb import PursuerEnv, PursuitEvasionEnv
from zeb.policies import FleeEvader, RandomThrust


@pytest.mark.parametrize(
    "options",
    [
        {},
        {"normalized_actions": False, "normalized_observations": False},
        {"render_mode": "rgb_array"},
    ],
)
def test_gymnasium_checks(options):
    env = gymnasium.make("zeb/Pursuer-v0", **options)
    with warnings.catch_warnings():
        # Honest bounds: positions and velocities are unbounded.
        warnings.filterwarnings("ignore", message=".*infinity.*")
        check_env(env.unwrapped)
    env.close()


def test_make_builds_the_pursuers_side_of_the_two_player_game():
    single = gymnasium.make("zeb/Pursuer-v0", settings={"capture_distance": 4.0})
    pair = PursuitEvasionEnv({"capture_distance": 4.0})
    observation, info = single.reset(seed=6)
    observations, infos = pair.reset(seed=6)
    np.testing.assert_array_equal(observation, observations["red_sat"])
    assert info == infos["red_sat"]
    rng = np.random.default_rng(0)
    for _ in range(10):
        action = rng.uniform(-1, 1, 3).astype(np.float32)
        observation, reward, terminated, truncated, info = single.step(action)
        observations, rewards, terminations, truncations, infos = pair.step(
            {"blue_sat": np.zeros(3), "red_sat": action}
        )
        np.testing.assert_array_equal(observation, observations["red_sat"])
        assert (reward, terminated, truncated) == (
            rewards["red_sat"],
            terminations["red_sat"],
            truncations["red_sat"],
        )
        assert info == infos["red_sat"]


def test_the_evader_policy_sees_its_raw_observation_and_flies():
    seen = []

    def flee(observation):
        seen.append(observation.copy())
        return FleeEvader(0.01)(observation)

    env = PursuerEnv(evader=flee)
    env.reset(seed=3)
    reference = PursuitEvasionEnv(normalized_observations=False)
    observations, _ = reference.reset(seed=3)
    env.step(np.zeros(3, dtype=np.float32))
    np.testing.assert_array_equal(seen[0], observations["blue_sat"])
    evader_fuel = env.game.info(0)["fuel_left"]
    settings = env.game.settings
    full, step_max = settings.get_float("dv_init_blue"), settings.get_float("dv_max_per_step_blue")
    assert evader_fuel == pytest.approx(full - step_max, abs=1e-15)


def test_reset_seeds_the_evader_policy():
    env = PursuerEnv(evader=RandomThrust(0.01))

    def episode_start(seed):
        env.reset(seed=seed)
        return [env.step(np.zeros(3, dtype=np.float32))[0] for _ in range(5)]

    np.testing.assert_array_equal(episode_start(8), episode_start(8))
    assert not np.array_equal(episode_start(8)[-1], episode_start(9)[-1])


def test_package_exports():
    assert zeb.PursuerEnv is PursuerEnv
    assert gymnasium.spec("zeb/Pursuer-v0").entry_point == "zeb.envs.pursuer:PursuerEnv"
