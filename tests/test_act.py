"""One step of the game: impulse limits, fuel accounting, coasting, the clock, end of game."""

import math

import numpy as np
import pytest
from conftest import f32, new_game, sat_state, snapshot

from zeb import orbit

MAX_PER_STEP = f32(0.01)  # the default per-step maximum, widened
TIMESTEP = 10.0
ZERO_ACTIONS = np.zeros((2, 3))

# Two satellites on a geostationary-like orbit, 8 km apart along-track.
GEO = 42164.0
BLUE_R = np.array([GEO, 0.0, 0.0])
BLUE_V = np.array([0.0, math.sqrt(orbit.MU_EARTH / GEO), 0.0])
RED_R, RED_V = orbit.propagate_kepler(BLUE_R, BLUE_V, -8.0 / BLUE_V[1])


def applied_impulse(action, budget):
    """The impulse a budget allows: nothing for a spent budget or a tiny action, else the
    action scaled down to min(budget, per-step maximum) when it is longer."""
    a = np.asarray(action, dtype=float)
    n = math.sqrt((a[0] ** 2 + a[1] ** 2) + a[2] ** 2)
    if not budget > 0 or n < 1e-12:
        return np.zeros(3)
    limit = budget if budget < MAX_PER_STEP else MAX_PER_STEP
    return np.array([limit * (x / n) for x in a]) if n > limit else a


def coasted(r, v, dv):
    """Where a satellite is after an impulse dv (local frame) and one time step."""
    _, v_new = orbit.relative_to_inertial(r, v, np.zeros(3), dv)
    return orbit.propagate_kepler(r, v_new, TIMESTEP)


@pytest.fixture
def game():
    placed = new_game()
    placed.reset_with_states(
        {"blue_sat": sat_state(BLUE_R, BLUE_V), "red_sat": sat_state(RED_R, RED_V)}
    )
    return placed


def test_zero_actions_coast_both_satellites_one_step(game):
    game.act(ZERO_ACTIONS)
    after = snapshot(game)
    for name, (r0, v0) in {"blue_sat": (BLUE_R, BLUE_V), "red_sat": (RED_R, RED_V)}.items():
        r, v = orbit.propagate_kepler(r0, v0, TIMESTEP)
        np.testing.assert_array_equal(after[name][0], r)
        np.testing.assert_array_equal(after[name][1], v)
        assert after[name][2:] == (0.2, True)
    assert game.get_current_time() == TIMESTEP


@pytest.mark.parametrize(
    ("budget", "action", "applied_length"),
    [
        (0.2, [0.03, -0.04, 0.0], MAX_PER_STEP),  # 0.05 commanded: cut to the maximum
        (0.2, [0.0, 0.003, 0.004], 0.005),  # within the maximum: applied in full
        (0.004, [0.03, 0.0, 0.04], 0.004),  # cut to the fuel left
        (0.2, [5e-13, 0.0, 0.0], 0.0),  # below 1e-12: no impulse
        (0.2, [1e-12, 0.0, 0.0], 1e-12),  # exactly 1e-12 long: applied
        (0.0, [0.01, 0.0, 0.0], 0.0),  # nothing left
        (-0.5, [0.01, 0.0, 0.0], 0.0),  # overdrawn through reset_with_states
        (math.nan, [0.01, 0.0, 0.0], 0.0),
    ],
)
@pytest.mark.parametrize("agent", [0, 1], ids=["blue", "red"])
def test_impulse_is_limited_and_charged_by_its_applied_length(
    game, agent, budget, action, applied_length
):
    name, r0, v0 = [("blue_sat", BLUE_R, BLUE_V), ("red_sat", RED_R, RED_V)][agent]
    game.reset_with_states({name: sat_state(r0, v0, dv_remain=budget)})
    actions = np.zeros((2, 3))
    actions[agent] = action
    game.act(actions)

    dv = applied_impulse(action, budget)
    assert np.linalg.norm(dv) == pytest.approx(applied_length, rel=1e-15, abs=0)
    if applied_length:  # in the commanded direction
        np.testing.assert_allclose(dv / applied_length, np.array(action) / np.linalg.norm(action))
    r, v, dv_remain, _ = snapshot(game)[name]
    r_expected, v_expected = coasted(r0, v0, dv)
    np.testing.assert_array_equal(r, r_expected)
    np.testing.assert_array_equal(v, v_expected)
    expected_budget = budget - math.sqrt((dv[0] ** 2 + dv[1] ** 2) + dv[2] ** 2)
    assert dv_remain == expected_budget or math.isnan(budget) and math.isnan(dv_remain)


def test_each_agent_has_its_own_per_step_maximum():
    game = new_game(settings={"dv_max_per_step_blue": 0.003})
    before = snapshot(game)
    game.act(np.array([[0.0, 0.05, 0.0], [0.0, 0.05, 0.0]]))
    after = snapshot(game)
    assert before["blue_sat"][2] - after["blue_sat"][2] == pytest.approx(f32(0.003))
    assert before["red_sat"][2] - after["red_sat"][2] == pytest.approx(MAX_PER_STEP)


def test_limited_last_impulse_puts_the_pursuer_out_of_fuel(game):
    game.reset_with_states({"red_sat": sat_state(RED_R, RED_V, dv_remain=0.004)})
    game.act(np.array([[0.0, 0.0, 0.0], [0.03, 0.04, 0.0]]))
    _, _, dv_remain, is_alive = snapshot(game)["red_sat"]
    assert abs(dv_remain) < 1e-12 and not is_alive
    assert game.is_terminal() and not game.is_captured()


def test_spent_evader_and_overdrawn_pursuer_stay_in_the_game(game):
    game.reset_with_states(
        {
            "blue_sat": sat_state(BLUE_R, BLUE_V, dv_remain=0.004),
            "red_sat": sat_state(RED_R, RED_V, dv_remain=-0.5),
        }
    )
    game.act(np.array([[0.03, 0.04, 0.0], [0.03, 0.04, 0.0]]))
    states = snapshot(game)
    assert abs(states["blue_sat"][2]) < 1e-12
    assert states["red_sat"][2] == -0.5
    assert states["blue_sat"][3] and states["red_sat"][3] and not game.is_terminal()


def test_captured_evader_still_manoeuvres(game):
    game.reset_with_states({"blue_sat": sat_state(BLUE_R, BLUE_V, is_alive=False)})
    game.act(np.array([[0.0, 0.005, 0.0], [0.0, 0.0, 0.0]]))
    r, v, dv_remain, _ = snapshot(game)["blue_sat"]
    assert dv_remain == 0.2 - 0.005
    np.testing.assert_array_equal(v, coasted(BLUE_R, BLUE_V, [0.0, 0.005, 0.0])[1])


@pytest.mark.parametrize("timestep", [10.0, 0.1, 7.3])
def test_clock_is_a_running_sum_of_the_widened_timestep(timestep):
    game = new_game(settings={"timestep": timestep})
    expected = 0.0
    for _ in range(10):
        game.act(ZERO_ACTIONS)
        expected += f32(timestep)
        assert game.get_current_time() == expected
    if timestep == 10.0:
        assert expected == 100.0


def test_truncated_after_the_360th_default_step(game):
    for _ in range(359):
        game.act(ZERO_ACTIONS)
    assert not game.is_truncated()
    game.act(ZERO_ACTIONS)
    assert game.is_truncated() and game.get_current_time() == 3600.0
    game.act(ZERO_ACTIONS)
    assert game.is_truncated()
    game.reset()
    assert not (game.is_truncated() or game.is_terminal() or game.is_captured())


def test_capture_falls_at_the_end_of_the_next_step(game):
    close_r, close_v = orbit.propagate_kepler(BLUE_R, BLUE_V, -4.0 / BLUE_V[1])  # 4 km behind
    game.reset_with_states({"red_sat": sat_state(close_r, close_v)})
    assert not game.is_captured() and not game.is_terminal()
    game.act(ZERO_ACTIONS)
    assert game.is_captured() and game.is_terminal()
    assert not snapshot(game)["blue_sat"][3] and snapshot(game)["red_sat"][3]


def test_evader_marked_dead_is_captured_at_once(game):
    game.reset_with_states({"blue_sat": sat_state(BLUE_R, BLUE_V, is_alive=False)})
    assert game.is_captured() and game.is_terminal()


def failing_velocity(r, dv):
    """A velocity that, after the impulse dv, the solver cannot propagate from r.

    Deep inside the Earth the start value is far off and Newton's iteration wanders; which
    states fail depends on rounding, so the grid is searched rather than one state fixed."""
    for vr in np.arange(-6.0, 6.0, 0.25):
        for vs in np.arange(0.25, 6.0, 0.25):
            v = np.array([vr, vs, 0.0])
            _, v_new = orbit.relative_to_inertial(r, v, np.zeros(3), dv)
            try:
                orbit.propagate_kepler(r, v_new, TIMESTEP)
            except RuntimeError:
                return v
    pytest.fail("no state in the grid makes the solver fail")


def test_solver_failure_keeps_what_was_done_before_it(game):
    r_bad, dv = np.array([0.1, 0.0, 0.0]), np.array([0.0, 0.005, 0.0])
    v_bad = failing_velocity(r_bad, dv)
    # The impulse spends the whole budget: the pursuer would be out, if the status were updated.
    game.reset_with_states({"red_sat": sat_state(r_bad, v_bad, dv_remain=0.005)})
    actions = np.array([[0.0, 0.0, 0.0], dv])
    with pytest.raises(
        RuntimeError,
        match=r"^Kepler solver failed to converge after 1001 "
        r"iterations\. Residual: ",
    ):
        game.act(actions)
    states = snapshot(game)
    # The evader, processed first, has moved.
    r_blue, v_blue = orbit.propagate_kepler(BLUE_R, BLUE_V, TIMESTEP)
    np.testing.assert_array_equal(states["blue_sat"][0], r_blue)
    np.testing.assert_array_equal(states["blue_sat"][1], v_blue)
    # The pursuer has its new velocity and charged budget, at its old position.
    np.testing.assert_array_equal(states["red_sat"][0], r_bad)
    np.testing.assert_array_equal(
        states["red_sat"][1], orbit.relative_to_inertial(r_bad, v_bad, np.zeros(3), dv)[1]
    )
    assert states["red_sat"][2] == 0.0
    # Neither the clock nor the status moved.
    assert game.get_current_time() == 0.0
    assert states["red_sat"][3]


NON_FINITE = "actions must be finite (got a NaN, an infinity or a delta-v whose length overflows)"


@pytest.mark.parametrize("agent", [0, 1])
@pytest.mark.parametrize(
    "component", [math.nan, math.inf, -math.inf, 1e200], ids=["nan", "inf", "-inf", "overflow"]
)
def test_non_finite_actions_are_refused_and_change_nothing(game, agent, component):
    # Taken as they stand, they would turn the satellite's velocity and budget into NaN for
    # the rest of the episode (or, for an overflowing length, command nothing at all).
    actions = np.zeros((2, 3))
    actions[agent, 1] = component
    before = snapshot(game)
    for member in (game.act, game.get_rewards):
        with pytest.raises(ValueError) as refused:
            member(actions)
        assert str(refused.value) == NON_FINITE
    assert snapshot(game) == before
