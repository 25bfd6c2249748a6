"""Universal-variable Kepler propagation, checked against the physics it must obey."""

import math

import numpy as np
import pytest

from zeb import orbit

MU = orbit.MU_EARTH


def energy(r, v):
    return np.dot(v, v) / 2 - MU / np.linalg.norm(r)


def circular(radius):
    return np.array([radius, 0.0, 0.0]), np.array([0.0, math.sqrt(MU / radius), 0.0])


# An inclined, eccentric orbit with perigee and node away from the axes.
ELLIPSE = orbit.elements_to_state([26000.0, 0.6, 0.9, 1.0, 2.0, 0.5])
# Faster than escape speed at 7000 km: alpha < 0.
HYPERBOLA = (np.array([7000.0, 1000.0, -500.0]), np.array([1.0, 12.0, 3.0]))


@pytest.mark.parametrize(
    ("z", "c", "s"),
    [
        (4.0, (1 - math.cos(2)) / 4, (2 - math.sin(2)) / 8),
        (-4.0, (math.cosh(2) - 1) / 4, (math.sinh(2) - 2) / 8),
        (0.0, 0.5, 1 / 6),
        (math.nan, 0.5, 1 / 6),
    ],
)
def test_stumpff_values(z, c, s):
    assert orbit.stumpff_c(z) == c
    assert orbit.stumpff_s(z) == s


def test_stumpff_has_no_series_near_zero():
    # s**3 underflows to 0 and 1 - cos s rounds to 0: C is 0 and S is 0/0.
    assert orbit.stumpff_c(1e-300) == 0.0
    assert math.isnan(orbit.stumpff_s(1e-300))


def test_zero_span_returns_the_state_unchanged():
    r0, v0 = ELLIPSE
    assert orbit.solve_kepler_universal(0.0, 7000.0, 1.0, 1 / 26000) == 0.0
    r, v = orbit.propagate_kepler(r0, v0, 0.0)
    np.testing.assert_array_equal(r, r0)
    np.testing.assert_array_equal(v, v0)


@pytest.mark.parametrize("radius", [6678.0, 42164.0])
def test_circular_orbit_keeps_radius_and_returns_after_one_period(radius):
    r0, v0 = circular(radius)
    period = 2 * math.pi * math.sqrt(radius**3 / MU)
    for dt in (period / 7, period / 2, 3 * period / 4):
        r, v = orbit.propagate_kepler(r0, v0, dt)
        assert np.linalg.norm(r) == pytest.approx(radius, rel=1e-14)
        assert np.linalg.norm(v) == pytest.approx(np.linalg.norm(v0), rel=1e-14)
    r, v = orbit.propagate_kepler(r0, v0, period)
    np.testing.assert_allclose(r, r0, rtol=0, atol=1e-13 * radius)
    np.testing.assert_allclose(v, v0, rtol=0, atol=1e-13 * np.linalg.norm(v0))


@pytest.mark.parametrize("state", [ELLIPSE, HYPERBOLA], ids=["ellipse", "hyperbola"])
def test_energy_and_angular_momentum_conserved_over_many_steps(state):
    r, v = state
    e0, h0 = energy(r, v), np.cross(r, v)
    for _ in range(2000):
        r, v = orbit.propagate_kepler(r, v, 10.0)
    assert energy(r, v) == pytest.approx(e0, rel=1e-11)
    np.testing.assert_allclose(np.cross(r, v), h0, rtol=0, atol=1e-11 * np.linalg.norm(h0))


@pytest.mark.parametrize("dt", [10.0, 1000.0, 20000.0, -5000.0])
@pytest.mark.parametrize("state", [ELLIPSE, HYPERBOLA], ids=["ellipse", "hyperbola"])
def test_forward_then_backward_returns_the_start(state, dt):
    r0, v0 = state
    r1, v1 = orbit.propagate_kepler(r0, v0, dt)
    r2, v2 = orbit.propagate_kepler(r1, v1, -dt)
    np.testing.assert_allclose(r2, r0, rtol=0, atol=1e-13 * np.linalg.norm(r0))
    np.testing.assert_allclose(v2, v0, rtol=0, atol=1e-13 * np.linalg.norm(v0))


def test_backward_run_starts_from_a_negative_anomaly():
    r0, v0 = ELLIPSE
    r0n = np.linalg.norm(r0)
    alpha = 2 / r0n - np.dot(v0, v0) / MU
    vr0 = np.dot(r0, v0) / r0n
    forward = orbit.solve_kepler_universal(600.0, r0n, vr0, alpha)
    backward = orbit.solve_kepler_universal(-600.0, r0n, vr0, alpha)
    assert forward > 0 > backward


def test_hyperbolic_state_goes_through_the_hyperbolic_branch():
    r0, v0 = HYPERBOLA
    r0n = np.linalg.norm(r0)
    alpha = 2 / r0n - np.dot(v0, v0) / MU
    assert alpha < 0
    chi = orbit.solve_kepler_universal(3600.0, r0n, np.dot(r0, v0) / r0n, alpha)
    assert alpha * chi**2 < 0
    # Leaves on an open orbit: far out after a day, still with the starting energy.
    r, v = orbit.propagate_kepler(r0, v0, 86400.0)
    assert np.linalg.norm(r) > 10 * r0n
    assert energy(r, v) == pytest.approx(energy(r0, v0), rel=1e-12)


def test_hyperbolic_overflow_gives_non_finite_state_without_error():
    r, v = orbit.propagate_kepler(*HYPERBOLA, 1e12)
    assert not np.isfinite(r).all()
    assert not np.isfinite(v).all()


def test_start_at_the_centre_gives_non_finite_state_without_error():
    r, v = orbit.propagate_kepler([0.0, 0.0, 0.0], [0.0, 1.0, 0.0], 10.0)
    assert np.isnan(r).all() and np.isnan(v).all()


def test_solver_failure_message():
    # With alpha = 0 the equation is the cubic (chi^3 - 2 chi + 2) / 6, on which Newton's
    # method from chi = 0 cycles 0 -> 1 -> 0 for ever; the 1001st step is -1.
    with pytest.raises(RuntimeError) as failure:
        orbit.solve_kepler_universal(-1 / (3 * math.sqrt(MU)), -1 / 3, 0.0, 0.0)
    assert str(failure.value) == (
        "Kepler solver failed to converge after 1001 iterations. Residual: -1"
    )
