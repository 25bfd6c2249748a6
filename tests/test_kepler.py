"""Universal-variable Kepler propagation, checked against the physics it must obey."""

import math
from fractions import Fraction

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
        # A game step at the default orbit and time step has z near 5e-7: closed forms, bit
        # for bit, so that the series near 0 changes no game.
        (5e-7, (1 - math.cos(5e-7**0.5)) / 5e-7, (5e-7**0.5 - math.sin(5e-7**0.5)) / 5e-7**1.5),
        (-5e-7, (math.cosh(5e-7**0.5) - 1) / 5e-7, (math.sinh(5e-7**0.5) - 5e-7**0.5) / 5e-7**1.5),
    ],
)
def test_stumpff_values(z, c, s):
    assert orbit.stumpff_c(z) == c
    assert orbit.stumpff_s(z) == s


def stumpff_series(z: float, first_factorial: int) -> float:
    """sum_k (-z)^k / (2k + first_factorial)!, exactly in rationals, then rounded once."""
    total = Fraction(0)
    for k in range(8):
        total += Fraction(-z) ** k / math.factorial(2 * k + first_factorial)
    return float(total)


@pytest.mark.parametrize("z", [1e-300, 1e-16, -1e-16, 1e-12, -1e-12, 9.9e-10, -9.9e-10])
def test_stumpff_keep_full_precision_near_zero(z):
    # The closed forms cancel here: C(1e-12) came out as 0.50004, C(1e-16) and S(1e-16) as 0.
    assert orbit.stumpff_c(z) == pytest.approx(stumpff_series(z, 2), rel=2e-16)
    assert orbit.stumpff_s(z) == pytest.approx(stumpff_series(z, 3), rel=2e-16)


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


def parabola_by_barker(periapsis, t):
    """Position and velocity on the parabola with periapsis (periapsis, 0, 0) moving toward +y,
    t seconds after periapsis, from Barker's equation D + D^3/3 = sqrt(mu / (2 q^3)) t."""
    m = math.sqrt(MU / (2 * periapsis**3)) * t
    b = np.cbrt((3 * m + math.sqrt(9 * m * m + 4)) / 2)
    d = b - 1 / b  # tan(nu / 2)
    nu = 2 * math.atan(d)
    speed = math.sqrt(MU / (2 * periapsis))
    r = np.array([periapsis * (1 - d * d), 2 * periapsis * d, 0.0])
    return r, speed * np.array([-math.sin(nu), 1 + math.cos(nu), 0.0])


def hyperbola_by_anomaly(periapsis, ecc, t):
    """The same for a hyperbola of eccentricity ecc, from e sinh H - H = n t."""
    a = periapsis / (ecc - 1)  # |a|
    mean_anomaly = math.sqrt(MU / a**3) * t
    h = math.asinh(mean_anomaly / ecc)
    for _ in range(100):
        h -= (ecc * math.sinh(h) - h - mean_anomaly) / (ecc * math.cosh(h) - 1)
    rate = math.sqrt(MU / a**3) / (ecc * math.cosh(h) - 1)  # dH/dt
    root = math.sqrt(ecc * ecc - 1)
    r = np.array([a * (ecc - math.cosh(h)), a * root * math.sinh(h), 0.0])
    return r, a * rate * np.array([-math.sinh(h), root * math.cosh(h), 0.0])


PARABOLIC_SPEED = math.sqrt(2 * MU / 7000.0)  # alpha rounds to about -1e-19


@pytest.mark.parametrize(
    ("speed", "dt"),
    [
        (PARABOLIC_SPEED, 100.0),  # was 40.6 km off
        (PARABOLIC_SPEED, -3600.0),
        (PARABOLIC_SPEED, 1e6),
        (10.671730905526994, 3600.0),  # alpha about -1.4e-14: was "failed to converge"
    ],
)
def test_near_parabolic_orbit_matches_barkers_equation(speed, dt):
    r, v = orbit.propagate_kepler([7000.0, 0.0, 0.0], [0.0, speed, 0.0], dt)
    r_true, v_true = parabola_by_barker(7000.0, dt)
    np.testing.assert_allclose(r, r_true, rtol=0, atol=1e-9 * np.linalg.norm(r_true))
    np.testing.assert_allclose(v, v_true, rtol=0, atol=1e-9 * np.linalg.norm(v_true))


@pytest.mark.parametrize("dt", [1e3, 2.29e5, 1e6, 1e9, -1e7])
def test_long_hyperbolic_span_matches_keplers_equation(dt):
    # From 2.29e5 s on, the usual starting value overflowed cosh and the result was NaN,
    # although the satellite is only some 2.5e6 km out.
    periapsis, ecc = 7000.0, 3.0
    speed = math.sqrt(MU * (1 + ecc) / periapsis)
    r, v = orbit.propagate_kepler([periapsis, 0.0, 0.0], [0.0, speed, 0.0], dt)
    r_true, v_true = hyperbola_by_anomaly(periapsis, ecc, dt)
    np.testing.assert_allclose(r, r_true, rtol=0, atol=1e-12 * np.linalg.norm(r_true))
    np.testing.assert_allclose(v, v_true, rtol=0, atol=1e-12 * np.linalg.norm(v_true))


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
