"""The local orbital frame (radial, along-track, cross-track) and relative motion in it."""

import numpy as np
import pytest

from zeb import orbit

R_REF = np.array([7000.0, 0.0, 0.0])
V_REF = np.array([0.0, 7.5, 0.0])
ZERO = np.zeros(3)

rng = np.random.default_rng(7)
STATES_A = (rng.normal(size=(20, 3)) * 7000.0, rng.normal(size=(20, 3)) * 5.0)
STATES_B = (STATES_A[0] + rng.normal(size=(20, 3)) * 30.0, STATES_A[1] + rng.normal(size=(20, 3)))


def test_equatorial_reference_has_the_identity_frame():
    np.testing.assert_array_equal(orbit.inertial_to_local_matrix(R_REF, V_REF), np.eye(3))
    np.testing.assert_array_equal(orbit.local_to_inertial_matrix(R_REF, V_REF), np.eye(3))


@pytest.mark.parametrize(
    ("r_other", "rho", "rho_dot"),
    [
        # Straight above, moving with the reference's inertial velocity: drifts backwards at
        # the frame rate 7.5/7000 rad/s times the 10 km offset.
        ([7010.0, 0.0, 0.0], [10.0, 0.0, 0.0], [0.0, -10 * 7.5 / 7000, 0.0]),
        # Ahead along-track.
        ([7000.0, 10.0, 0.0], [0.0, 10.0, 0.0], [10 * 7.5 / 7000, 0.0, 0.0]),
        ([7000.0, 0.0, -4.0], [0.0, 0.0, -4.0], [0.0, 0.0, 0.0]),
    ],
)
def test_worked_relative_states(r_other, rho, rho_dot):
    got_rho, got_rho_dot = orbit.inertial_to_relative(R_REF, V_REF, r_other, V_REF)
    np.testing.assert_allclose(got_rho, rho, rtol=0, atol=1e-15)
    np.testing.assert_allclose(got_rho_dot, rho_dot, rtol=1e-15, atol=1e-18)


def test_frame_is_orthonormal_and_right_handed():
    m = orbit.inertial_to_local_matrix(*STATES_A)
    np.testing.assert_allclose(
        m @ m.transpose(0, 2, 1), np.broadcast_to(np.eye(3), m.shape), atol=1e-15
    )
    np.testing.assert_allclose(np.linalg.det(m), 1.0, rtol=1e-15)
    np.testing.assert_array_equal(orbit.local_to_inertial_matrix(*STATES_A), m.transpose(0, 2, 1))
    # R along r, W along r x v, S in the orbit plane ahead of the satellite.
    r, v = STATES_A
    assert (np.einsum("ij,ij->i", m[:, 0], r) > 0).all()
    assert (np.einsum("ij,ij->i", m[:, 2], np.cross(r, v)) > 0).all()
    assert (np.einsum("ij,ij->i", m[:, 1], v) > 0).all()


def test_relative_and_inertial_are_inverse():
    rho, rho_dot = orbit.inertial_to_relative(*STATES_A, *STATES_B)
    r_other, v_other = orbit.relative_to_inertial(*STATES_A, rho, rho_dot)
    np.testing.assert_allclose(r_other, STATES_B[0], rtol=1e-14, atol=1e-10)
    np.testing.assert_allclose(v_other, STATES_B[1], rtol=1e-14, atol=1e-12)
    # and the other way round
    back_rho, back_rho_dot = orbit.inertial_to_relative(*STATES_A, r_other, v_other)
    np.testing.assert_allclose(back_rho, rho, rtol=1e-12, atol=1e-10)
    np.testing.assert_allclose(back_rho_dot, rho_dot, rtol=1e-12, atol=1e-12)


def test_views_from_either_side_have_equal_length_but_differ():
    a_sees_b, _ = orbit.inertial_to_relative(*STATES_A, *STATES_B)
    b_sees_a, _ = orbit.inertial_to_relative(*STATES_B, *STATES_A)
    np.testing.assert_allclose(
        np.linalg.norm(a_sees_b, axis=1), np.linalg.norm(b_sees_a, axis=1), rtol=1e-13
    )
    assert not np.allclose(a_sees_b, -b_sees_a, rtol=1e-6)


def test_impulse_keeps_the_position_and_adds_its_length():
    dv = rng.normal(size=(20, 3)) * 0.01
    r_other, v_other = orbit.relative_to_inertial(*STATES_A, np.zeros((20, 3)), dv)
    np.testing.assert_array_equal(r_other, STATES_A[0])
    np.testing.assert_allclose(
        np.linalg.norm(v_other - STATES_A[1], axis=1), np.linalg.norm(dv, axis=1), rtol=1e-10
    )
    _, v_other = orbit.relative_to_inertial(R_REF, V_REF, ZERO, [0.0, 0.01, 0.0])
    np.testing.assert_array_equal(v_other, [0.0, 7.51, 0.0])


def test_radial_motion_has_no_cross_or_along_track_axis():
    # r x v = 0: W and S are zero vectors, not NaN.
    r, v = np.array([7000.0, 0.0, 0.0]), np.array([3.0, 0.0, 0.0])
    np.testing.assert_array_equal(
        orbit.inertial_to_local_matrix(r, v), [[1, 0, 0], [0, 0, 0], [0, 0, 0]]
    )
    rho, rho_dot = orbit.inertial_to_relative(r, v, [7010.0, 5.0, 6.0], [3.0, 1.0, 1.0])
    np.testing.assert_array_equal(rho, [10.0, 0.0, 0.0])
    np.testing.assert_array_equal(rho_dot, [0.0, 0.0, 0.0])
    # An impulse keeps only its radial part.
    r_other, v_other = orbit.relative_to_inertial(r, v, ZERO, [0.5, 0.7, 0.9])
    np.testing.assert_array_equal(r_other, r)
    np.testing.assert_array_equal(v_other, [3.5, 0.0, 0.0])


def test_reference_at_the_centre_gives_non_finite_rates():
    m = orbit.inertial_to_local_matrix(ZERO, V_REF)
    np.testing.assert_array_equal(m, np.zeros((3, 3)))
    rho, rho_dot = orbit.inertial_to_relative(ZERO, V_REF, R_REF, V_REF)
    np.testing.assert_array_equal(rho, ZERO)
    assert not np.isfinite(rho_dot).all()
    _, v_other = orbit.relative_to_inertial(ZERO, V_REF, ZERO, [0.1, 0.0, 0.0])
    assert not np.isfinite(v_other).all()
