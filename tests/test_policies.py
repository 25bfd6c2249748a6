"""zeb.policies: the closing pursuer against the default game, its CW model, and the evaders."""

import numpy as np
import pytest

from zeb import orbit
from zeb.core.game import Game
from zeb.core.rules import CAPTURE
from zeb.evaluation.episodes import Summary, play_episode
from zeb.policies import (
    ClosingPursuer,
    FleeEvader,
    Passive,
    RandomThrust,
    make_policy,
)
from zeb.policies.guidance import coasting_velocity, cw_transition

GEO = 42164.0


def circular_state(radius, angle):
    speed = np.sqrt(orbit.MU_EARTH / radius)
    return (
        radius * np.array([np.cos(angle), np.sin(angle), 0.0]),
        speed * np.array([-np.sin(angle), np.cos(angle), 0.0]),
    )


def test_closing_pursuer_captures_a_passive_evader_in_most_default_episodes():
    game = Game(record_track=True)
    pursuer = make_policy("closing", "red_sat", game.settings)
    results = [play_episode(game, pursuer, Passive()) for _ in range(20)]
    summary = Summary.of(results)
    assert summary.captures >= 15, summary
    # A capture well inside the default hour, and fuel to spare.
    assert summary.mean_time_to_capture_s < 600.0
    assert all(r.pursuer_fuel_spent < 0.2 for r in results if r.outcome == CAPTURE)


def test_cw_transition_matches_two_body_relative_motion():
    # Chief on a circular orbit, deputy offset by about 1 km in all three axes: over a tenth of
    # an orbit the linear model agrees with the exact motion to well under a metre.
    r, v = circular_state(GEO, 0.3)
    rho0, rho_dot0 = np.array([0.6, -0.8, 0.5]), np.array([1e-4, -2e-4, 5e-5])
    r_other, v_other = orbit.relative_to_inertial(r, v, rho0, rho_dot0)
    dt = 0.1 * 2 * np.pi * np.sqrt(GEO**3 / orbit.MU_EARTH)
    chief = orbit.propagate_kepler(r, v, dt)
    deputy = orbit.propagate_kepler(r_other, v_other, dt)
    rho, rho_dot = orbit.inertial_to_relative(*chief, *deputy)
    rr, rv, vr, vv = cw_transition(np.sqrt(orbit.MU_EARTH / GEO**3), dt)
    np.testing.assert_allclose(rr @ rho0 + rv @ rho_dot0, rho, atol=2e-4)
    np.testing.assert_allclose(vr @ rho0 + vv @ rho_dot0, rho_dot, atol=1e-8)


@pytest.mark.parametrize("radius", [7000.0, GEO])
def test_coasting_velocity_recovers_the_velocity_of_a_coasting_body(radius):
    r0, v0 = circular_state(radius, 1.0)
    v0 = v0 * 1.05 + np.array([0.0, 0.0, 0.3])  # eccentric and inclined
    r1, v1 = orbit.propagate_kepler(r0, v0, 10.0)
    np.testing.assert_allclose(coasting_velocity(r0, r1, 10.0), v1, rtol=0, atol=1e-10)


def test_closing_pursuer_coasts_first_then_steers_towards_the_evader():
    pursuer = ClosingPursuer(timestep=10.0)
    r, v = circular_state(GEO, 0.0)
    evader_r, evader_v = orbit.relative_to_inertial(r, v, [0.0, 20.0, 0.0], [0.0, 0.0, 0.0])
    observations = []
    for _ in range(2):
        rho, _ = orbit.inertial_to_relative(r, v, evader_r, evader_v)
        observations.append(np.concatenate([r, v, rho, [0.0, 0.0, 0.0]]))
        r, v = orbit.propagate_kepler(r, v, 10.0)
        evader_r, evader_v = orbit.propagate_kepler(evader_r, evader_v, 10.0)
    assert np.array_equal(pursuer(observations[0]), np.zeros(3))
    dv = pursuer(observations[1])
    assert dv[1] > 0.0 and abs(dv[1]) > abs(dv[2])  # towards the evader ahead, in the plane
    pursuer.reset()
    assert np.array_equal(pursuer(observations[1]), np.zeros(3))


def test_closing_pursuer_keeps_one_memory_per_row_and_forgets_the_rows_it_is_told():
    game = Game()
    game.reset(seed=4)
    first = game.observations[1]
    game.step(np.zeros((2, 3)))
    second = game.observations[1]
    single, batch = ClosingPursuer(10.0), ClosingPursuer(10.0)
    single(first)
    expected = single(second)
    assert np.any(expected != 0.0)
    batch(np.stack([first, first]))
    batch.reset(rows=[0])
    answer = batch(np.stack([second, second]))
    assert np.array_equal(answer[0], np.zeros(3))  # row 0 starts anew: it coasts to see
    assert np.array_equal(answer[1], expected)  # row 1 answers as the single policy, bit for bit
    with pytest.raises(ValueError, match="playing 2 rows, got 3: call reset"):
        batch(np.stack([second] * 3))
    batch.reset()
    assert batch(np.stack([second] * 3)).shape == (3, 3)


@pytest.mark.parametrize("policy", [Passive(), RandomThrust(0.01, seed=1), FleeEvader(0.01)])
def test_baselines_answer_one_observation_or_a_batch(policy):
    observations = np.arange(24, dtype=np.float64).reshape(2, 12)
    assert policy(observations[0]).shape == (3,)
    assert policy(observations).shape == (2, 3)


def test_flee_evader_thrusts_straight_away_from_the_pursuer():
    observation = np.zeros(12)
    observation[6:9] = [3.0, -4.0, 0.0]
    np.testing.assert_allclose(FleeEvader(0.01)(observation), [-0.006, 0.008, 0.0])
    assert np.array_equal(FleeEvader(0.01)(np.zeros(12)), np.zeros(3))


def test_random_thrust_is_bounded_and_reseedable():
    policy = RandomThrust(0.01, seed=4)
    draws = np.array([policy(np.zeros(12)) for _ in range(50)])
    assert draws.shape == (50, 3) and np.all(np.abs(draws) <= 0.01)
    policy.reset(seed=4)
    np.testing.assert_array_equal(policy(np.zeros(12)), draws[0])
    policy.reset()
    assert not np.array_equal(policy(np.zeros(12)), draws[0])


@pytest.mark.parametrize(
    ("name", "agent", "kind"),
    [
        ("closing", "red_sat", ClosingPursuer),
        ("passive", "red_sat", Passive),
        ("random", "red_sat", RandomThrust),
        ("passive", "blue_sat", Passive),
        ("random", "blue_sat", RandomThrust),
        ("flee", "blue_sat", FleeEvader),
    ],
)
def test_make_policy_by_name(name, agent, kind):
    policy = make_policy(name, agent, {"dv_max_per_step_blue": 0.02, "capture_distance": 3.0})
    assert isinstance(policy, kind)
    if kind is FleeEvader or (kind is RandomThrust and agent == "blue_sat"):
        assert policy.max_dv == pytest.approx(0.02)
    if kind is ClosingPursuer:
        assert policy.miss_tolerance == 1.5


@pytest.mark.parametrize(
    ("name", "agent", "message"),
    [
        ("flee", "red_sat", "unknown pursuer policy 'flee' (choose from closing, passive, "),
        ("closing", "blue_sat", "unknown evader policy 'closing' (choose from passive, random"),
        ("passive", "green_sat", "unknown side 'green_sat'"),
    ],
)
def test_make_policy_refuses_unknown_names(name, agent, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        make_policy(name, agent)
