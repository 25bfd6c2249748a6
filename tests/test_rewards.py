"""The pursuer's shaped reward, worked out by hand; the evader's is always 0."""

import math

import numpy as np
import pytest
from conftest import f32, new_game, sat_state

TIME_WEIGHT = f32(-0.01)
FUEL_WEIGHT = f32(-0.05)
CAPTURE_WEIGHT = 10.0
MAX_PER_STEP = f32(0.01)
V = np.array([0.0, 3.07, 0.0])


def above(x_km, dv_remain=0.2, v=V):
    """A satellite at (x_km, 0, 0)."""
    return sat_state([x_km, 0.0, 0.0], v, dv_remain)


def rewards_at(game, distance, red_action, red_budget=0.2, blue_action=(0.0, 0.0, 0.0)):
    """Rewards with the pursuer `distance` km straight above the evader."""
    game.reset_with_states(
        {"blue_sat": above(42164.0), "red_sat": above(42164.0 + distance, red_budget)}
    )
    return game.get_rewards(np.array([blue_action, red_action], dtype=float))


@pytest.mark.parametrize(
    ("distance", "red_action", "red_budget", "expected"),
    [
        # 15 km apart, zero action: -(15 - 5) * 1 / 5 = -2, then the time term.
        (15.0, (0.0, 0.0, 0.0), 0.2, -2.0 + TIME_WEIGHT),
        (15.0, (0.0, 0.0, 0.0), 0.0, -2.0 + TIME_WEIGHT),  # any budget
        # On the capture distance: no shaping, no bonus.
        (5.0, (0.0, 0.0, 0.0), 0.2, TIME_WEIGHT),
        # Just inside: a small positive shaping term and the bonus.
        (4.0, (0.0, 0.0, 0.0), 0.2, (-((4.0 - 5.0) * 1.0) / 5.0 + CAPTURE_WEIGHT) + TIME_WEIGHT),
        # Fuel term: the commanded length, cut to the budget left, then to the per-step maximum.
        (15.0, (0.0, 0.003, 0.004), 0.2, (-2.0 + 0.005 * FUEL_WEIGHT) + TIME_WEIGHT),
        (15.0, (1.0, 0.0, 0.0), 0.2, (-2.0 + MAX_PER_STEP * FUEL_WEIGHT) + TIME_WEIGHT),
        (15.0, (1.0, 0.0, 0.0), 0.004, (-2.0 + 0.004 * FUEL_WEIGHT) + TIME_WEIGHT),
        (15.0, (1.0, 0.0, 0.0), 0.0, (-2.0 + 0.0) + TIME_WEIGHT),  # nothing left: no penalty
        # An overdrawn budget makes the fuel term a bonus.
        (15.0, (1.0, 0.0, 0.0), -0.5, (-2.0 + -0.5 * FUEL_WEIGHT) + TIME_WEIGHT),
    ],
)
def test_worked_rewards(game, distance, red_action, red_budget, expected):
    rewards = rewards_at(game, distance, red_action, red_budget)
    assert rewards.dtype == np.float64 and rewards.shape == (2,)
    assert rewards[0] == 0.0
    assert rewards[1] == expected


def test_fifteen_km_zero_action_is_about_minus_two_point_oh_one(game):
    assert rewards_at(game, 15.0, (0.0, 0.0, 0.0))[1] == pytest.approx(-2.01, abs=1e-9)


def test_weights_come_from_the_settings():
    weights = {
        "capture_distance": 2.5,
        "reward_phase_dist_weight": 3.0,
        "reward_capture_weight": 7.0,
        "reward_fuel_weight": -0.3,
        "reward_time_weight": -0.125,
        "dv_max_per_step_red": 0.002,
    }
    game = new_game(settings=weights)
    d = 2.0
    expected = -(((d - 2.5) * 3.0) / 2.5)
    expected += 7.0
    expected += f32(0.002) * f32(-0.3)
    expected += -0.125
    assert rewards_at(game, d, (0.0, 0.0, 0.01))[1] == expected


def test_evader_action_and_fuel_are_not_rewarded(game):
    a = rewards_at(game, 12.0, (0.0, 0.001, 0.0), blue_action=(0.0, 0.0, 0.0))
    b = rewards_at(game, 12.0, (0.0, 0.001, 0.0), blue_action=(1.0, -1.0, 0.5))
    np.testing.assert_array_equal(a, b)


def test_rewards_change_nothing(game):
    actions = np.array([[0.0, 0.0, 0.0], [0.0, 0.02, 0.0]])
    game.act(actions)
    states = {k: (s.r_j2000.copy(), s.dv_remain) for k, s in game.get_sat_states().items()}
    first, second = game.get_rewards(actions), game.get_rewards(actions)
    np.testing.assert_array_equal(first, second)
    assert first is not second and not np.shares_memory(first, second)
    for name, state in game.get_sat_states().items():
        np.testing.assert_array_equal(state.r_j2000, states[name][0])
        assert state.dv_remain == states[name][1]
    assert game.get_current_time() == 10.0


def test_bonus_is_paid_in_the_step_that_captures(game):
    # 5.5 km straight above, closing at 0.1 km/s: inside the capture distance after a step.
    closing = above(42169.5, v=V + [-0.1, 0.0, 0.0])
    game.reset_with_states({"blue_sat": above(42164.0), "red_sat": closing})
    zero = np.zeros((2, 3))
    assert game.get_rewards(zero)[1] < 0
    game.act(zero)
    assert game.is_captured()
    states = game.get_sat_states()
    dx = states["red_sat"].r_j2000 - states["blue_sat"].r_j2000
    d = math.sqrt((dx[0] ** 2 + dx[1] ** 2) + dx[2] ** 2)
    assert d < 5.0
    assert game.get_rewards(zero)[1] == (-(((d - 5.0) * 1.0) / 5.0) + CAPTURE_WEIGHT) + TIME_WEIGHT
