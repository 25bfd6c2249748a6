"""zeb.core.orbit over NumPy: one state or a batch in, arrays of the matching shape out."""

import math

import numpy as np
import pytest

from zeb import orbit

N = 5
rng = np.random.default_rng(3)
R = rng.normal(size=(N, 3)) * 7000.0
V = rng.normal(size=(N, 3)) * 5.0
R2 = R + rng.normal(size=(N, 3)) * 20.0
V2 = V + rng.normal(size=(N, 3)) * 0.1
DT = rng.uniform(-600.0, 600.0, size=N)
ELEMENTS = np.column_stack(
    [rng.uniform(7000, 42000, N), rng.uniform(0, 0.9, N), rng.uniform(0, 3, (N, 4))]
)
JD = rng.uniform(2440000.0, 2470000.0, size=N)

# name, batched arguments, shapes of one row's results
CASES = [
    ("propagate_kepler", (R, V, DT), [(3,), (3,)]),
    ("elements_to_state", (ELEMENTS,), [(3,), (3,)]),
    ("inertial_to_local_matrix", (R, V), [(3, 3)]),
    ("local_to_inertial_matrix", (R, V), [(3, 3)]),
    ("inertial_to_relative", (R, V, R2, V2), [(3,), (3,)]),
    ("relative_to_inertial", (R, V, R2 - R, V2 - V), [(3,), (3,)]),
    ("sun_position", (JD,), [(3,)]),
    ("stumpff_c", (DT / 100,), [()]),
    ("stumpff_s", (DT / 100,), [()]),
    ("julian_date", (DT,), [()]),
    ("solve_kepler_universal", (DT, np.full(N, 7000.0), DT / 600, np.full(N, 1 / 8000)), [()]),
]


def as_tuple(result):
    return result if isinstance(result, tuple) else (result,)


@pytest.mark.parametrize(("name", "args", "row_shapes"), CASES, ids=[c[0] for c in CASES])
def test_batch_equals_one_call_per_row(name, args, row_shapes):
    function = getattr(orbit, name)
    batch = as_tuple(function(*args))
    assert [b.shape for b in batch] == [(N, *shape) for shape in row_shapes]
    for i in range(N):
        single = as_tuple(function(*(a[i] for a in args)))
        for whole, one, shape in zip(batch, single, row_shapes):
            if shape == ():
                assert isinstance(one, float)
            else:
                assert isinstance(one, np.ndarray) and one.shape == shape
            np.testing.assert_array_equal(whole[i], one)


def test_one_state_is_broadcast_against_a_batch():
    r, v = orbit.propagate_kepler(R[0], V[0], DT)
    assert r.shape == v.shape == (N, 3)
    for i in range(N):
        np.testing.assert_array_equal(r[i], orbit.propagate_kepler(R[0], V[0], DT[i])[0])
    rho, _ = orbit.inertial_to_relative(R[0], V[0], R2, V2)
    np.testing.assert_array_equal(rho[3], orbit.inertial_to_relative(R[0], V[0], R2[3], V2[3])[0])


def test_inputs_of_any_layout_and_type():
    whole_km = np.round(R)
    expected = orbit.inertial_to_local_matrix(whole_km, V)
    for r in (
        np.asfortranarray(whole_km),
        np.repeat(whole_km, 2, axis=0)[::2],
        whole_km.tolist(),
        whole_km.astype(np.int32),
        whole_km.astype(np.float32),
    ):
        np.testing.assert_array_equal(orbit.inertial_to_local_matrix(r, V), expected)
    np.testing.assert_array_equal(orbit.sun_position(2451545), orbit.sun_position(2451545.0))


@pytest.mark.parametrize("dt", [DT[0], float(DT[0]), np.array(DT[0])], ids=["f64", "float", "0d"])
def test_one_state_of_any_layout_matches_the_batch(dt):
    # One state with a float span takes a faster path than a batch: the same bits either way.
    whole_km = np.round(R[0])
    expected_r, expected_v = orbit.propagate_kepler(whole_km[None], V[:1], DT[:1])
    for r0 in (
        whole_km,
        np.repeat(whole_km, 2)[::2],
        whole_km.tolist(),
        whole_km.astype(np.int32),
        whole_km.astype(np.float32),
    ):
        r, v = orbit.propagate_kepler(r0, V[0], dt)
        np.testing.assert_array_equal(r, expected_r[0])
        np.testing.assert_array_equal(v, expected_v[0])
        assert r.flags.writeable and v.flags.writeable and r.dtype == v.dtype == np.float64
        assert not np.shares_memory(r, v) and not np.shares_memory(r, r0)


def test_results_are_fresh_arrays():
    r, v = orbit.propagate_kepler(R, V, 0.0)
    assert r.flags.writeable and r.dtype == np.float64
    assert not np.shares_memory(r, R) and not np.shares_memory(r, v)
    r[:] = 0.0
    assert (orbit.propagate_kepler(R, V, 0.0)[0] == R).all()


def test_empty_batch():
    r, v = orbit.propagate_kepler(np.empty((0, 3)), np.empty((0, 3)), 1.0)
    assert r.shape == v.shape == (0, 3)


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: orbit.propagate_kepler(np.zeros(4), V[0], 1.0),
            "zeb.orbit: r0 must have shape (3,) or (N, 3), got (4,)",
        ),
        (
            lambda: orbit.propagate_kepler(R, np.zeros((N, 2)), 1.0),
            f"zeb.orbit: v0 must have shape (3,) or (N, 3), got ({N}, 2)",
        ),
        (
            lambda: orbit.inertial_to_relative(R, V, R2[:3], V2),
            "zeb.orbit: batched inputs must have the same length N",
        ),
        (
            lambda: orbit.propagate_kepler(R, V, DT[:2]),
            "zeb.orbit: batched inputs must have the same length N",
        ),
        (
            lambda: orbit.elements_to_state(np.zeros((2, 3))),
            "zeb.orbit: elements must have shape (6,) or (N, 6), got (2, 3)",
        ),
        (
            lambda: orbit.inertial_to_local_matrix(np.zeros((2, 2, 3)), V[0]),
            "zeb.orbit: r must have shape (3,) or (N, 3), got (2, 2, 3)",
        ),
        (
            lambda: orbit.relative_to_inertial(R[0], V[0], 0.0, V[0]),
            "zeb.orbit: rho must have shape (3,) or (N, 3), got ()",
        ),
        (
            lambda: orbit.propagate_kepler(R[0], V[0], np.zeros((2, 2))),
            "zeb.orbit: dt must be a number or have shape (N,), got (2, 2)",
        ),
    ],
)
def test_shape_errors(call, message):
    with pytest.raises(ValueError) as error:
        call()
    assert str(error.value) == message


def test_solver_failure_reaches_python_as_runtime_error():
    message = "Kepler solver failed to converge after 1001 iterations. Residual: -1"
    with pytest.raises(RuntimeError) as failure:
        orbit.solve_kepler_universal([1.0, -1 / (3 * math.sqrt(orbit.MU_EARTH))], -1 / 3, 0.0, 0.0)
    assert str(failure.value) == message
