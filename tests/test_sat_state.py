"""SatState: its fields, vector views, assignment rules and text form."""

import gc

import numpy as np
import pytest
from conftest import sat_state

from _zeb_py import SatState

# What a new SatState() holds.
BLANK = {"r": (0.0, 0.0, 0.0), "v": (0.0, 0.0, 0.0), "dv_remain": 0.0, "is_alive": False}


def test_new_record_is_all_zero():
    state = SatState()
    for vector in (state.r_j2000, state.v_j2000):
        assert vector.dtype == np.float64 and vector.shape == (3,)
        assert vector.tolist() == [0.0, 0.0, 0.0]
    assert state.dv_remain == 0.0 and type(state.dv_remain) is float
    assert state.is_alive is False


@pytest.mark.parametrize("field", ["r_j2000", "v_j2000"])
def test_vector_reads_are_writable_views_that_keep_the_record_alive(field):
    state = SatState()
    view = getattr(state, field)
    assert view.flags.writeable and view.flags.c_contiguous
    view[2] = 1.5
    assert getattr(state, field).tolist() == [0.0, 0.0, 1.5]
    other = "v_j2000" if field == "r_j2000" else "r_j2000"
    assert getattr(state, other).tolist() == [0.0, 0.0, 0.0]
    del state
    gc.collect()
    # Fresh records would reuse freed memory; the view must still see its own record.
    others = [sat_state((9.0, 9.0, 9.0), (9.0, 9.0, 9.0)) for _ in range(100)]
    assert view.tolist() == [0.0, 0.0, 1.5]
    view[0] = -4.0
    assert view.tolist() == [-4.0, 0.0, 1.5]
    assert all(o.r_j2000.tolist() == [9.0, 9.0, 9.0] for o in others)


@pytest.mark.parametrize(
    "values, stored",
    [
        (np.array([1.0, -2.0, 3.5]), [1.0, -2.0, 3.5]),
        (np.array([1, 2, 3], dtype=np.int32), [1.0, 2.0, 3.0]),
        (np.array([0.1, 0.2, 0.3], dtype=np.float32), np.float32([0.1, 0.2, 0.3]).tolist()),
        (np.arange(6.0)[::2], [0.0, 2.0, 4.0]),  # not contiguous
        (np.arange(9.0).reshape(3, 3)[:, 1], [1.0, 4.0, 7.0]),
        (np.frombuffer(np.array([7.0, 8.0, 9.0]).tobytes()), [7.0, 8.0, 9.0]),  # read-only
        (memoryview(np.array([5.0, 6.0, 7.0])), [5.0, 6.0, 7.0]),
    ],
)
def test_vectors_accept_length_three_arrays(values, stored):
    state = SatState()
    state.r_j2000 = values
    state.v_j2000 = values
    assert state.r_j2000.tolist() == state.v_j2000.tolist() == stored
    assert state.r_j2000.dtype == np.float64


def test_assigned_values_are_copied():
    values = np.array([1.0, 2.0, 3.0])
    state = SatState()
    state.r_j2000 = values
    values[0] = 100.0
    assert state.r_j2000.tolist() == [1.0, 2.0, 3.0]


@pytest.mark.parametrize(
    "values",
    [
        np.zeros(4),
        np.zeros(2),
        np.zeros((1, 3)),
        np.zeros((3, 1)),
        np.zeros(()),
        np.zeros(3, dtype=complex),
        [1.0, 2.0, 3.0],
        (1.0, 2.0, 3.0),
        None,
        1.0,
        "abc",
    ],
)
@pytest.mark.parametrize("field", ["r_j2000", "v_j2000"])
def test_vectors_refuse_other_shapes_and_non_arrays(field, values):
    state = sat_state((1.0, 2.0, 3.0), (4.0, 5.0, 6.0))
    with pytest.raises(TypeError, match="incompatible function arguments"):
        setattr(state, field, values)
    assert state.r_j2000.tolist() == [1.0, 2.0, 3.0]
    assert state.v_j2000.tolist() == [4.0, 5.0, 6.0]


def test_scalar_fields():
    state = SatState()
    state.dv_remain = 1
    assert state.dv_remain == 1.0 and type(state.dv_remain) is float
    state.dv_remain = np.float32(0.5)
    assert state.dv_remain == 0.5
    state.dv_remain = 0.1
    assert state.dv_remain == 0.1  # held in double precision
    state.is_alive = True
    assert state.is_alive is True
    for refused in (1, 0, None, np.bool_(True), "True"):
        with pytest.raises(TypeError):
            state.is_alive = refused
    for refused in (None, "1.0", [1.0]):
        with pytest.raises(TypeError):
            state.dv_remain = refused
    assert state.is_alive is True and state.dv_remain == 0.1


# (fields, exact text)
TEXTS = [
    (
        {},
        "[SatState]\n    R: [0.0000 0.0000 0.0000]    V: [0.0000 0.0000 0.0000]"
        "    dv_remain: 0.0000    Status: Dead\n",
    ),
    (
        {"r": (1.0, -2.0, 0.0), "dv_remain": 0.05, "is_alive": True},
        "[SatState]\n    R: [ 1.0000 -2.0000  0.0000]    V: [0.0000 0.0000 0.0000]"
        "    dv_remain: 0.0500    Status: Alive\n",
    ),
    (
        {"r": (42164.0, -0.0, 7.123456), "v": (-3.07466, 0.00005, 1e-5), "dv_remain": -0.2},
        "[SatState]\n    R: [42164.0000    -0.0000     7.1235]    V: [-3.0747  0.0001  0.0000]"
        "    dv_remain: -0.2000    Status: Dead\n",
    ),
    (
        {"r": (-1e9, 0.99995, 123.45678), "v": (2.5, 2.5, 2.5), "dv_remain": 1e6},
        "[SatState]\n    R: [-1000000000.0000           1.0000         123.4568]"
        "    V: [2.5000 2.5000 2.5000]    dv_remain: 1000000.0000    Status: Dead\n",
    ),
    (
        {"r": (float("nan"), float("inf"), -float("inf")), "is_alive": True},
        "[SatState]\n    R: [ nan  inf -inf]    V: [0.0000 0.0000 0.0000]"
        "    dv_remain: 0.0000    Status: Alive\n",
    ),
]


@pytest.mark.parametrize("fields, text", TEXTS)
def test_text_form(fields, text):
    state = sat_state(**{**BLANK, **fields})
    assert repr(state) == text
    assert str(state) == text
    # The text depends only on the fields.
    assert repr(sat_state(**{**BLANK, **fields})) == text
