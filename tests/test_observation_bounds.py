"""The observation spaces are finite where the budgets and the time limit bound the orbits."""

import math
import warnings

import gymnasium
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env
from gymnasium.wrappers import RescaleObservation

from zeb import PursuerEnv, PursuitEvasionEnv
from zeb.core.game_spec import GameSpec
from zeb.core.observation_bounds import satellite_reach
from zeb.core.observations import RELATIVE_POSITION, RELATIVE_VELOCITY
from zeb.core.orbit import MU_EARTH


@pytest.mark.parametrize("scenario", ["default", "pursuer_advantage"])
@pytest.mark.parametrize("axis", [0, 1, 2], ids=["radial", "along-track", "cross-track"])
def test_the_widest_split_stays_inside_and_comes_near_the_bounds(scenario, axis):
    """Both burn apart along one axis at the most per step, the pursuer keeping a tenth of its
    fuel so that the episode runs to the time limit: the farthest apart they can get."""
    env = PursuitEvasionEnv(scenario=scenario, observation="full")
    raw = PursuitEvasionEnv(scenario=scenario, observation="full", normalized_observations=False)
    burn = np.zeros(3, dtype=np.float32)
    burn[axis] = 1.0
    observations, _ = env.reset(seed=3)
    raw_observations, _ = raw.reset(seed=3)
    widest = np.zeros(18)
    while env.agents:
        pursuer = -burn if observations["red_sat"][15] > 0.1 else 0.0 * burn
        actions = {"red_sat": pursuer, "blue_sat": burn}
        observations, *_ = env.step(actions)
        raw_observations, *_ = raw.step({k: v * 0.01 for k, v in actions.items()})
        for agent in env.possible_agents:
            assert env.observation_space(agent).contains(observations[agent])
            assert raw.observation_space(agent).contains(raw_observations[agent])
        widest = np.maximum(widest, np.abs(observations["red_sat"]))
    high = env.observation_space("red_sat").high
    assert np.isfinite(high).all()
    assert widest[RELATIVE_POSITION][axis] > 0.8 * high[RELATIVE_POSITION][axis]
    assert widest[RELATIVE_VELOCITY][axis] > 0.6 * high[RELATIVE_VELOCITY][axis]


def test_without_time_to_move_the_reach_is_the_start_orbits():
    """A tiny budget and a one-step episode: the apoapsis and periapsis speed of the largest
    and smallest start orbits, worked out by hand."""
    sma, perturb, ecc = 7000.0, 10.0, 0.1
    settings = GameSpec.of(
        {
            "sma_base": sma,
            "sma_perturb_max": perturb,
            "ecc_base": ecc,
            "dv_init_red": 1e-9,
            "terminal_time": 10.0,
            "timestep": 10.0,
        }
    ).store
    reach = satellite_reach(settings, "red_sat")
    assert reach.r_max == pytest.approx((sma + perturb) * (1 + ecc), rel=1e-8)
    assert reach.r_min == pytest.approx((sma - perturb) * (1 - ecc), rel=1e-8)
    fastest = math.sqrt(MU_EARTH / ((sma - perturb) * (1 - ecc**2))) * (1 + ecc)
    assert reach.v_max == pytest.approx(fastest, rel=1e-8)


def test_a_budget_that_can_escape_in_a_long_game_leaves_the_positions_unbounded():
    env = PursuerEnv({"dv_init_red": 5.0, "terminal_time": 864000.0})
    space = env.observation_space
    assert np.isinf(space.high[:9]).all() and np.isfinite(space.high[9:]).all()
    observation, _ = env.reset(seed=0)
    assert space.contains(observation)


def test_checkers_do_not_warn_and_rescaling_wrappers_work():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        check_env(gymnasium.make("zeb/Pursuer-v0").unwrapped, skip_render_check=True)
    env = RescaleObservation(PursuerEnv(evader="flee"), -1.0, 1.0)
    env.reset(seed=0)
    done = False
    while not done:
        observation, _, terminated, truncated, _ = env.step(env.action_space.sample())
        assert np.all(np.abs(observation) <= 1.0)
        done = terminated or truncated
