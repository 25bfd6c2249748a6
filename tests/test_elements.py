"""Classical orbital elements to an inertial state vector."""

import math

import numpy as np
import pytest

from zeb.core.orbit import MU_EARTH, elements_to_state

GEO = 42164.0


def state(sma, ecc=0.0, incl=0.0, ra=0.0, w=0.0, ta=0.0):
    return elements_to_state(np.array([sma, ecc, incl, ra, w, ta]))


def test_circular_equatorial_orbit_at_the_default_radius():
    r, v = state(GEO)
    assert r[1:].tolist() == [0.0, 0.0] and r[0] == pytest.approx(GEO, rel=1e-15)
    assert v[0] == 0.0 and v[2] == 0.0
    assert v[1] == pytest.approx(math.sqrt(MU_EARTH / GEO), rel=1e-15)


def test_rotation_order_puts_the_ascending_node_then_tilts_about_it():
    # Rz(RA) Rx(incl) Rz(w): the reverse order would put r along +z.
    sma = 7000.0
    r, v = state(sma, incl=math.pi / 2, ra=math.pi / 2)
    np.testing.assert_allclose(r, [0.0, sma, 0.0], atol=1e-9)
    np.testing.assert_allclose(v, [0.0, 0.0, math.sqrt(MU_EARTH / sma)], atol=1e-12)


def test_circular_polar_orbit():
    sma = 7000.0
    r, v = state(sma, incl=math.pi / 2)
    np.testing.assert_allclose(r, [sma, 0.0, 0.0], atol=1e-9)
    assert v[0] == 0.0 and v[2] == pytest.approx(math.sqrt(MU_EARTH / sma), rel=1e-15)
    assert abs(v[1]) < 1e-14  # a rounding residue of cos(pi/2)


@pytest.mark.parametrize("incl", [0.0, 0.3, 1.0, 2.5, math.pi])
def test_velocity_at_the_node_is_rotated_by_the_inclination(incl):
    sma = 8000.0
    r, v = state(sma, incl=incl)
    speed = math.sqrt(MU_EARTH / sma)
    np.testing.assert_allclose(r, [sma, 0.0, 0.0], atol=1e-9)
    np.testing.assert_allclose(v, [0.0, speed * math.cos(incl), speed * math.sin(incl)], atol=1e-12)


@pytest.mark.parametrize("ra, w, ta", [(0.3, 0.4, 0.5), (5.0, 2.0, 1.0), (0.0, 0.0, 7.0)])
def test_equatorial_angles_add(ra, w, ta):
    r, v = state(GEO, ra=ra, w=w, ta=ta)
    angle = ra + w + ta
    speed = math.sqrt(MU_EARTH / GEO)
    np.testing.assert_allclose(r, [GEO * math.cos(angle), GEO * math.sin(angle), 0.0], atol=1e-8)
    np.testing.assert_allclose(
        v, [-speed * math.sin(angle), speed * math.cos(angle), 0.0], atol=1e-12
    )


@pytest.mark.parametrize("ecc", [0.0, 0.1, 0.5, 0.9])
def test_perigee_and_apogee_radii(ecc):
    sma = 26000.0
    r_perigee, v_perigee = state(sma, ecc, incl=0.7, ra=1.1, w=2.3, ta=0.0)
    r_apogee, v_apogee = state(sma, ecc, incl=0.7, ra=1.1, w=2.3, ta=math.pi)
    assert np.linalg.norm(r_perigee) == pytest.approx(sma * (1 - ecc), rel=1e-14)
    assert np.linalg.norm(r_apogee) == pytest.approx(sma * (1 + ecc), rel=1e-14)
    # Perigee and apogee are opposite, the velocity there perpendicular to the radius.
    np.testing.assert_allclose(
        r_perigee / np.linalg.norm(r_perigee), -r_apogee / np.linalg.norm(r_apogee), atol=1e-14
    )
    assert abs(np.dot(r_perigee, v_perigee)) < 1e-9
    assert abs(np.dot(r_apogee, v_apogee)) < 1e-9


def test_vis_viva_and_conserved_quantities_over_random_elements():
    rng = np.random.default_rng(7)
    n = 200
    elements = np.column_stack(
        [
            rng.uniform(6600.0, 50000.0, n),
            rng.uniform(0.0, 0.95, n),
            rng.uniform(0.0, math.pi, n),
            rng.uniform(0.0, 2 * math.pi, n),
            rng.uniform(0.0, 2 * math.pi, n),
            rng.uniform(-10.0, 10.0, n),
        ]
    )
    r, v = elements_to_state(elements)
    sma, ecc, incl, ra = elements[:, 0], elements[:, 1], elements[:, 2], elements[:, 3]
    radius = np.linalg.norm(r, axis=1)
    speed2 = np.einsum("ij,ij->i", v, v)
    np.testing.assert_allclose(speed2, MU_EARTH * (2 / radius - 1 / sma), rtol=1e-12)
    # Angular momentum: magnitude sqrt(mu p), direction set by RA and incl.
    h = np.cross(r, v)
    np.testing.assert_allclose(
        np.linalg.norm(h, axis=1), np.sqrt(MU_EARTH * sma * (1 - ecc**2)), rtol=1e-12
    )
    normal = np.column_stack([np.sin(ra) * np.sin(incl), -np.cos(ra) * np.sin(incl), np.cos(incl)])
    np.testing.assert_allclose(h / np.linalg.norm(h, axis=1)[:, None], normal, atol=1e-12)
    # The radius follows the conic equation for the true anomaly.
    p = sma * (1 - ecc**2)
    np.testing.assert_allclose(radius, p / (1 + ecc * np.cos(elements[:, 5])), rtol=1e-13)


def test_out_of_range_elements_give_not_a_number_without_error():
    r, v = state(-7000.0)
    assert np.isnan(r).all() and np.isnan(v).all()
    r, v = state(7000.0, ecc=1.5)
    assert np.isnan(r).all() and np.isnan(v).all()
    r, v = state(7000.0, ecc=1.0)
    assert r.tolist() == [0.0, 0.0, 0.0]
    assert not np.isfinite(v).all()
