"""Property-based tests of the array arguments of `act` and `get_rewards`.

Arrays of every NumPy dtype and of every shape up to three dimensions, holding NaN, infinities
and huge magnitudes, seen through non-contiguous, negatively strided, broadcast and read-only
views, and objects that are not arrays at all. A call either refuses its argument, changing
nothing, or does exactly what the same values in a plain C-ordered float64 array do.
"""

from __future__ import annotations

import re
from typing import Any

import numpy as np
import pytest
from conftest import new_game
from fuzz_support import (
    KEPLER_FAILURE,
    NON_FINITE_ACTIONS,
    finite_actions,
    fuzz_settings,
    game_snapshot,
    half_and_half,
    outcome,
    same_game_afterwards,
)
from hypothesis import event, example, given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import _zeb_py
from zeb.core.native import _batch, _orbit

SHAPE_MESSAGE = "Expected actions array with shape (num_agents, 3)."
ROW_COUNT_MESSAGE = "agents_actions.size() != num_agents"
DIMENSIONS_MESSAGE = "Expected a numpy array with two dimensions."

# Every dtype NumPy has: booleans, integers, floats and complex numbers of every size and both
# byte orders, dates, durations, byte and unicode strings, structured records and objects.
dtypes = st.one_of(
    hnp.boolean_dtypes(),
    hnp.integer_dtypes(endianness="?"),
    hnp.unsigned_integer_dtypes(endianness="?"),
    hnp.floating_dtypes(endianness="?", sizes=(16, 32, 64, 128)),
    hnp.complex_number_dtypes(endianness="?", sizes=(64, 128, 256)),
    hnp.datetime64_dtypes(endianness="?"),
    hnp.timedelta64_dtypes(endianness="?"),
    hnp.byte_string_dtypes(max_len=4),
    hnp.unicode_string_dtypes(max_len=4),
    hnp.array_dtypes(allow_subarrays=True),
    st.just(np.dtype(object)),
)
shapes = half_and_half(
    st.sampled_from([(2, 3), (2, 3), (3, 2), (1, 3), (3, 3), (0, 3), (2, 4), (6,), (2, 3, 1)]),
    hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=4),
)
# Actions a policy would send, and the values that break arithmetic.
action_values = st.one_of(
    st.floats(-0.05, 0.05),
    st.sampled_from([0.0, -0.0, np.nan, -np.nan, np.inf, -np.inf, 1e-12, 5e-13, 5e-324]),
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([1e154, 1.4e154, 1e200, -1.7976931348623157e308]),
)
seeds = st.integers(-(2**31), 2**31 - 1)
NUMBER_AS_BYTES = np.bytes_(b"0")


def arrays_of(dtype: np.dtype, shape: tuple[int, ...]) -> st.SearchStrategy:
    if dtype == np.dtype(object):
        return hnp.arrays(dtype, shape, elements=st.one_of(action_values, st.none(), st.text()))
    if dtype == np.float64:
        return hnp.arrays(dtype, shape, elements=action_values)
    return hnp.arrays(dtype, shape)


def flipped(array: np.ndarray) -> np.ndarray:
    """The same values through negative strides (of an array of one or more dimensions)."""
    return np.flip(np.flip(array).copy())


def strided(array: np.ndarray) -> np.ndarray:
    """The same values as every other element of a larger array."""
    larger = np.zeros(tuple(2 * side for side in array.shape), dtype=array.dtype)
    every_other = tuple(slice(None, None, 2) for _ in array.shape)
    larger[every_other] = array
    return larger[every_other]


def read_only(array: np.ndarray) -> np.ndarray:
    view = array.view()
    view.flags.writeable = False
    return view


def broadcast(array: np.ndarray) -> np.ndarray:
    """The first row repeated through a zero stride."""
    if array.ndim != 2 or array.shape[0] == 0:
        return array
    return np.broadcast_to(array[:1], array.shape)


VIEWS = {
    "as is": lambda a: a,
    "Fortran order": np.asfortranarray,
    "transposed twice": lambda a: a.T.copy().T,
    "negative strides": flipped,
    "every other element": strided,
    "read-only": read_only,
    "broadcast rows": broadcast,
}


@st.composite
def array_arguments(draw: st.DrawFn) -> tuple[Any, np.ndarray | None]:
    """An argument for `act`/`get_rewards` and the plain array it stands for (None when it is
    not an array at all)."""
    view = draw(st.sampled_from(sorted(VIEWS)))
    if draw(st.integers(0, 9)) == 0:
        argument = draw(
            st.one_of(
                st.none(),
                st.floats(),
                st.text(max_size=3),
                st.lists(st.lists(st.floats(), min_size=3, max_size=3), max_size=3),
                st.binary(max_size=48),
                hnp.arrays(np.float64, shapes, elements=action_values).map(memoryview),
            )
        )
        plain = np.asarray(argument) if isinstance(argument, memoryview) else None
        return argument, plain
    dtype = draw(half_and_half(st.just(np.dtype(np.float64)), dtypes))
    array = draw(arrays_of(dtype, draw(shapes)))
    if array.ndim == 0:
        if dtype != np.dtype(object) and draw(st.booleans()):
            event("view: NumPy scalar")
            return array[()], array
        return array, array
    event(f"view: {view}")
    array = VIEWS[view](array)
    return array, array


def plainly_convertible(plain: np.ndarray | None) -> bool:
    """Arrays that the argument conversion must take: native-order booleans, integers and
    floats up to double precision."""
    if plain is None:
        return False
    dtype = plain.dtype
    return dtype.kind in "biuf" and dtype.isnative and dtype.itemsize <= 8


def never_convertible(argument: Any, plain: np.ndarray | None) -> bool:
    """Objects that are no numeric array. A NumPy byte-string scalar is not among them: NumPy
    converts one that spells a number (b"0") to a float64 scalar."""
    if isinstance(argument, np.bytes_):
        return False
    return plain is None or plain.dtype.kind not in "biuf"


def as_float64(plain: np.ndarray) -> np.ndarray:
    return np.ascontiguousarray(plain, dtype=np.float64)


def assert_refused_argument(
    error: Exception | None, argument: Any, plain: np.ndarray | None
) -> None:
    assert error is not None
    if isinstance(error, TypeError):
        assert not plainly_convertible(plain)
    else:
        assert not never_convertible(argument, plain)


@pytest.mark.filterwarnings("ignore:Casting complex values to real discards the imaginary part")
@fuzz_settings(400)
@example(argument=(NUMBER_AS_BYTES, np.asarray(NUMBER_AS_BYTES)), seed=0)
@given(argument=array_arguments(), seed=seeds)
def test_act_either_refuses_and_changes_nothing_or_steps_as_a_plain_array(argument, seed):
    argument, plain = argument
    game, twin = new_game(seed), new_game(seed)
    before = game_snapshot(game)

    _, error = outcome(game.act, argument)

    event(f"act: {type(error).__name__ if error else 'stepped'}")
    if error is not None and str(error).startswith(KEPLER_FAILURE):
        pytest.fail(f"default orbits and any action: {error}")
    if error is None:
        twin.act(as_float64(plain))
        finite = np.isfinite(game.get_observations()).all()
        event(f"act: state {'finite' if finite else 'no longer finite'} after the step")
    else:
        assert_refused_argument(error, argument, plain)
        if isinstance(error, RuntimeError):
            assert str(error) == SHAPE_MESSAGE
            assert plain.ndim != 2 or plain.shape[1] != 3
        elif isinstance(error, ValueError) and plain.shape == (2, 3):
            assert str(error) == NON_FINITE_ACTIONS
            assert not finite_actions(as_float64(plain))
        elif isinstance(error, ValueError):
            assert str(error) == ROW_COUNT_MESSAGE
            assert plain.shape[0] != 2 and plain.shape[1:] == (3,)
        assert game_snapshot(game) == before
    if plainly_convertible(plain) and plain.shape == (2, 3):
        assert (error is None) == finite_actions(as_float64(plain))
    same_game_afterwards(game, twin)


@pytest.mark.filterwarnings("ignore:Casting complex values to real discards the imaginary part")
@fuzz_settings(400)
@example(argument=(NUMBER_AS_BYTES, np.asarray(NUMBER_AS_BYTES)), seed=0)
@given(argument=array_arguments(), seed=seeds)
def test_get_rewards_either_refuses_or_rewards_as_a_plain_array_and_changes_nothing(argument, seed):
    argument, plain = argument
    game, twin = new_game(seed), new_game(seed)
    before = game_snapshot(game)

    rewards, error = outcome(game.get_rewards, argument)

    event(f"get_rewards: {type(error).__name__ if error else 'rewarded'}")
    assert game_snapshot(game) == before
    if error is None:
        assert rewards.dtype == np.float64 and rewards.shape == (2,)
        assert rewards.tobytes() == twin.get_rewards(as_float64(plain)).tobytes()
        assert rewards[0] == 0.0
        rewards[:] = 7.0  # the result belongs to the caller
        assert game_snapshot(game) == before
    else:
        assert_refused_argument(error, argument, plain)
        if isinstance(error, RuntimeError):
            expected = DIMENSIONS_MESSAGE if plain.ndim != 2 else SHAPE_MESSAGE
            assert str(error) == expected
            assert plain.shape != (2, 3)
        if isinstance(error, ValueError):
            assert str(error) == NON_FINITE_ACTIONS
            assert not finite_actions(as_float64(plain))
    if plainly_convertible(plain) and plain.shape == (2, 3):
        assert (error is None) == finite_actions(as_float64(plain))
    same_game_afterwards(game, twin)


@fuzz_settings(100)
@given(
    seed=seeds,
    actions=st.lists(hnp.arrays(np.float64, (2, 3), elements=action_values), max_size=30),
)
def test_an_episode_of_arbitrary_actions_keeps_every_member_answering(seed, actions):
    game = new_game(seed)
    for action in actions:
        if not finite_actions(action):
            before = game_snapshot(game)
            for member in (game.act, game.get_rewards):
                with pytest.raises(ValueError, match=re.escape(NON_FINITE_ACTIONS)):
                    member(action)
            assert game_snapshot(game) == before
            continue
        game.act(action)
        observations = game.get_observations()
        assert observations.shape == (2, 12) and observations.dtype == np.float64
        assert game.get_rewards(action)[0] == 0.0
        game.is_terminal(), game.is_truncated(), game.is_captured()
        repr(game.get_sat_states())
    if actions:
        finite = np.isfinite(game.get_observations()).all()
        event(f"episode: state {'finite' if finite else 'no longer finite'} at the end")


DATE_AND_DURATION_SCALARS = [np.datetime64("2027-09-01", "ms"), np.timedelta64(10, "s")]


@pytest.mark.parametrize("scalar", DATE_AND_DURATION_SCALARS, ids=["datetime64", "timedelta64"])
def test_date_and_duration_scalars_are_refused_as_arrays(scalar):
    # Their buffer has a dimension without strides; reading it used to crash the interpreter.
    game = new_game()
    before = game_snapshot(game)
    for member in (game.act, game.get_rewards):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            member(scalar)
    assert game_snapshot(game) == before
    state = _zeb_py.SatState()
    for field in ("r_j2000", "v_j2000"):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            setattr(state, field, scalar)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        _orbit.stumpff_c(scalar)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        _batch.GameBatch(_zeb_py.ZEBSettings(), 2, 0, 1).step(scalar)
