"""What each agent observes: its own state, the opponent in its local frame, the Sun angle."""

import math

import numpy as np
import pytest
from conftest import epoch_ms, new_game, sat_state

from zeb import orbit

V_REF = np.array([0.0, 7.5, 0.0])


DEFAULT_EPOCH_MS = epoch_ms(2027, 9, 1, 16, 0, 0.0)


def sun_angle(r, sun):
    """Angle between the position and the line of sight to the Sun, summed left to right."""
    d = sun - r
    cosine = (d[0] * r[0] + d[1] * r[1]) + d[2] * r[2]
    norm_r = math.sqrt((r[0] ** 2 + r[1] ** 2) + r[2] ** 2)
    norm_d = math.sqrt((d[0] ** 2 + d[1] ** 2) + d[2] ** 2)
    return math.acos(min(1.0, max(-1.0, cosine / (norm_r * norm_d))))


def sun_at(t, epoch=DEFAULT_EPOCH_MS):
    return orbit.sun_position(orbit.julian_date(t, epoch))


def place(game, r_blue, v_blue, r_red, v_red):
    game.reset_with_states(
        {"blue_sat": sat_state(r_blue, v_blue), "red_sat": sat_state(r_red, v_red)}
    )


def test_worked_case(game):
    place(game, [7000.0, 0.0, 0.0], V_REF, [7010.0, 0.0, 0.0], V_REF)
    obs = game.get_observations()
    np.testing.assert_array_equal(obs[0, :6], [7000.0, 0.0, 0.0, 0.0, 7.5, 0.0])
    np.testing.assert_array_equal(obs[1, :6], [7010.0, 0.0, 0.0, 0.0, 7.5, 0.0])
    np.testing.assert_array_equal(obs[0, 6:9], [10.0, 0.0, 0.0])  # the opponent straight above
    np.testing.assert_array_equal(obs[1, 6:9], [-10.0, 0.0, 0.0])  # and straight below
    np.testing.assert_array_equal(obs[:, 10:], np.zeros((2, 2)))


def test_every_entry_after_steps_of_a_random_episode(game):
    rng = np.random.default_rng(5)
    for _ in range(30):
        states = game.get_sat_states()
        blue, red = states["blue_sat"], states["red_sat"]
        obs = game.get_observations()
        sun = sun_at(game.get_current_time())
        for i, (own, other) in enumerate([(blue, red), (red, blue)]):
            np.testing.assert_array_equal(obs[i, 0:3], own.r_j2000)
            np.testing.assert_array_equal(obs[i, 3:6], own.v_j2000)
            rho, _ = orbit.inertial_to_relative(
                own.r_j2000, own.v_j2000, other.r_j2000, other.v_j2000
            )
            np.testing.assert_array_equal(obs[i, 6:9], rho)
            assert obs[i, 9] == sun_angle(own.r_j2000, sun)
            assert obs[i, 10] == 0.0 and obs[i, 11] == 0.0
        game.act(rng.uniform(-0.01, 0.01, size=(2, 3)))
    assert game.get_current_time() == 300.0


@pytest.mark.parametrize("side", [1.0, -1.0], ids=["sun-above", "sun-beneath"])
def test_sun_angle_is_zero_above_and_pi_beneath(game, side):
    towards_sun = sun_at(0.0) / np.linalg.norm(sun_at(0.0))
    r = side * 7000.0 * towards_sun
    place(game, r, np.cross(r, [0.0, 0.0, 1.0]) / 1000, r * 1.001, V_REF)
    angle = game.get_observations()[0, 9]
    assert angle == pytest.approx(0.0 if side > 0 else math.pi, abs=1e-7)


@pytest.mark.parametrize(
    "calendar",
    [(2000, 1, 1, 12, 0, 0.0), (1970, 1, 1, 0, 0, 0.0), (2027, 3, 20, 14, 1, 30.25)],
)
def test_sun_angle_follows_the_calendar_epoch(calendar):
    game = new_game(
        settings=dict(zip(("year", "month", "day", "hour", "minute", "second"), calendar))
    )
    place(game, [7000.0, 0.0, 0.0], V_REF, [0.0, 7000.0, 0.0], [-7.5, 0.0, 0.0])
    obs = game.get_observations()
    sun = sun_at(0.0, epoch_ms(*calendar))
    assert obs[0, 9] == sun_angle(np.array([7000.0, 0.0, 0.0]), sun)
    assert obs[1, 9] == sun_angle(np.array([0.0, 7000.0, 0.0]), sun)


def test_satellites_at_one_place_see_each_other_at_zero(game):
    place(game, [7000.0, 100.0, -20.0], V_REF, [7000.0, 100.0, -20.0], [0.1, 7.4, 0.2])
    np.testing.assert_array_equal(game.get_observations()[:, 6:9], np.zeros((2, 3)))


def test_leader_and_follower_on_one_orbit(game):
    r0 = np.array([42164.0, 0.0, 0.0])
    v0 = np.array([0.0, math.sqrt(orbit.MU_EARTH / 42164.0), 0.0])
    r_lead, v_lead = orbit.propagate_kepler(r0, v0, 10.0 / v0[1])  # 10 km ahead
    place(game, r_lead, v_lead, r0, v0)
    obs = game.get_observations()
    np.testing.assert_allclose(obs[0, 6:9], [0.0, -10.0, 0.0], atol=2e-3)  # seen from the leader
    np.testing.assert_allclose(obs[1, 6:9], [0.0, 10.0, 0.0], atol=2e-3)  # from the follower


def test_fuel_and_status_are_not_observed(game):
    first = game.get_observations()
    states = game.get_sat_states()
    for state in states.values():
        state.dv_remain, state.is_alive = -3.0, False
    game.reset_with_states(states)
    np.testing.assert_array_equal(game.get_observations(), first)


def test_observing_changes_nothing(game):
    game.act(np.full((2, 3), 0.003))
    before = game.get_sat_states()
    first, second = game.get_observations(), game.get_observations()
    np.testing.assert_array_equal(first, second)
    after = game.get_sat_states()
    for name in before:
        np.testing.assert_array_equal(after[name].r_j2000, before[name].r_j2000)
        np.testing.assert_array_equal(after[name].v_j2000, before[name].v_j2000)
    assert game.get_current_time() == 10.0
