"""The dodge evader and the intercept pursuer: their defining behaviour, alone and in play."""

import numpy as np
import pytest

from zeb import orbit
from zeb.core.settings import make_settings
from zeb.evaluation.tournament import play_pair
from zeb.policies import make_policy, seeded_policy
from zeb.policies.opponents import DodgingEvader, InterceptPursuer

GEO = 42164.0
TIMESTEP = 10.0


def observations_of(rho, rho_dot, steps=2):
    """An observer's raw observations (steps, 12) of another satellite that starts at the
    relative state (rho, rho_dot) in the observer's frame; both coast on a GEO orbit."""
    speed = np.sqrt(orbit.MU_EARTH / GEO)
    r, v = np.array([GEO, 0.0, 0.0]), np.array([0.0, speed, 0.0])
    other = orbit.relative_to_inertial(r, v, rho, rho_dot)
    rows = []
    for _ in range(steps):
        seen, _ = orbit.inertial_to_relative(r, v, *other)
        rows.append(np.concatenate([r, v, seen, np.zeros(3)]))
        r, v = orbit.propagate_kepler(r, v, TIMESTEP)
        other = orbit.propagate_kepler(*other, TIMESTEP)
    return np.array(rows)


def predicted_miss(observations, dodge):
    """The closest approach over 300 s of the observed satellite's course after the observer
    applies ``dodge`` at the last observation (the observed one coasting)."""
    r, v = observations[-1, 0:3], observations[-1, 3:6]
    previous = observations[-2]
    to_inertial = orbit.local_to_inertial_matrix
    p0 = previous[0:3] + to_inertial(previous[0:3], previous[3:6]) @ previous[6:9]
    p1 = r + to_inertial(r, v) @ observations[-1, 6:9]
    # The other satellite coasted over the last step: recover its velocity by shooting.
    guess = (p1 - p0) / TIMESTEP
    for _ in range(8):
        reached, velocity = orbit.propagate_kepler(p0, guess, TIMESTEP)
        guess = guess + (p1 - reached) / TIMESTEP
    own = orbit.relative_to_inertial(r, v, np.zeros(3), dodge)
    distances = []
    state, other = own, (p1, velocity)
    for _ in range(30):
        state = orbit.propagate_kepler(*state, TIMESTEP)
        other = orbit.propagate_kepler(*other, TIMESTEP)
        distances.append(np.linalg.norm(state[0] - other[0]))
    return min(distances)


def test_dodge_coasts_while_the_pursuer_is_far_or_passing_wide():
    evader = DodgingEvader(TIMESTEP, max_dv=0.01, threshold=10.0)
    cases = [
        ([0.0, -200.0, 0.0], [0.0, 0.0, 0.0]),  # far behind on the same orbit
        ([0.0, -60.0, 0.0], [0.0, 0.05, 0.0]),  # closing, but not within the next 300 s
        ([15.0, -20.0, 0.0], [0.0, 0.1, 0.0]),  # passing 15 km above
    ]
    for rho, rho_dot in cases:
        evader.reset()
        for observation in observations_of(rho, rho_dot):
            assert np.array_equal(evader(observation), np.zeros(3))


def test_dodge_burns_against_an_intercept_course_and_the_miss_grows():
    evader = DodgingEvader(TIMESTEP, max_dv=0.01, threshold=10.0)
    observations = observations_of([0.0, -20.0, 0.0], [0.0, 0.1, 0.0])  # a head-on hit in 200 s
    assert np.array_equal(evader(observations[0]), np.zeros(3))  # the first step only looks
    dodge = evader(observations[1])
    assert 0.0 < np.linalg.norm(dodge) <= 0.01 + 1e-15
    assert abs(dodge[1]) < 0.1 * np.linalg.norm(dodge)  # sideways, not away along the line
    assert predicted_miss(observations, dodge) > predicted_miss(observations, np.zeros(3)) + 1.5


@pytest.fixture(scope="module")
def settings():
    return make_settings()


@pytest.mark.parametrize("name", ["dodge", "intercept"])
def test_a_batch_is_its_rows_played_one_at_a_time(settings, name):
    agent = "blue_sat" if name == "dodge" else "red_sat"
    rhos = [([0.0, -20.0, 0.0], [0.0, 0.1, 0.0]), ([3.0, 30.0, 1.0], [0.0, -0.05, 0.01])]
    tracks = np.stack([observations_of(rho, rho_dot, steps=4) for rho, rho_dot in rhos], 1)
    batch = make_policy(name, agent, settings)
    singles = [make_policy(name, agent, settings) for _ in rhos]
    for step in tracks[:3]:
        together = batch(step)
        assert together.shape == (2, 3)
        for row, single in enumerate(singles):
            np.testing.assert_array_equal(together[row], single(step[row]))
    assert np.any(together != 0.0)
    batch.reset(rows=[1])  # row 1 forgets and looks again; row 0 goes on
    again = batch(tracks[3])
    np.testing.assert_array_equal(again[0], singles[0](tracks[3, 0]))
    np.testing.assert_array_equal(again[1], np.zeros(3))


def played(pursuer, evader, settings, episodes=20):
    return play_pair(
        seeded_policy(pursuer, "red_sat", settings, 42),
        seeded_policy(evader, "blue_sat", settings, 42),
        episodes,
        seed=42,
    )


def mean(results, field):
    return np.mean([getattr(result, field) for result in results])


def test_dodge_escapes_closing_as_flee_does_on_less_fuel(settings):
    against_flee = played("closing", "flee", settings)
    against_dodge = played("closing", "dodge", settings)
    captures = [sum(r.outcome == "capture" for r in rs) for rs in (against_flee, against_dodge)]
    assert captures == [0, 0]
    flee_fuel = mean(against_flee, "evader_fuel_spent")
    assert flee_fuel == pytest.approx(0.2)
    assert mean(against_dodge, "evader_fuel_spent") < 0.95 * flee_fuel
    # A passive pursuer drifts; the evader spends nothing unless the drift brings it near the
    # dodge threshold of 10 km.
    drifting = played("passive", "dodge", settings)
    assert all(r.evader_fuel_spent == 0.0 for r in drifting if r.closest_approach > 11.0)
    assert sum(r.evader_fuel_spent == 0.0 for r in drifting) > len(drifting) / 2


def test_intercept_captures_as_often_as_closing_on_less_fuel(settings):
    closing = played("closing", "passive", settings)
    intercept = played("intercept", "passive", settings)
    assert sum(r.outcome == "capture" for r in intercept) == len(intercept)
    assert mean(intercept, "pursuer_fuel_spent") < 0.6 * mean(closing, "pursuer_fuel_spent")
    # Nobody catches flee with equal budgets (docs/evaluation.md says why): neither does it.
    assert all(r.outcome != "capture" for r in played("intercept", "flee", settings))


def test_intercept_keeps_a_reserve_against_the_evaders_fuel():
    # An intercept costing 0.05 km/s: affordable with the evader dry, not with its fuel left.
    observations = observations_of([0.0, 40.0, 0.0], [0.0, 0.05, 0.0])

    def first_burn(evader_budget):
        pursuer = InterceptPursuer(
            TIMESTEP, 3600.0, 0.01, 0.2, evader_budget, aim_radius=2.5, reserve=3.0
        )
        pursuer(observations[0])
        return pursuer(observations[1])

    assert np.linalg.norm(first_burn(0.0)) > 0.0
    assert np.array_equal(first_burn(0.2), np.zeros(3))
