"""Property-based tests of satellite states: SatState records and reset_with_states.

Arbitrary records (zero, NaN, infinite, huge and subnormal vectors, negative and non-finite
budgets) go into a game through reset_with_states, which takes them as they are; the game must
then keep stepping and answering. Arguments that are not a mapping of names to records are
refused before anything changes, not even the clock.
"""

from __future__ import annotations

import collections
import struct
import types

import numpy as np
from conftest import new_game
from fuzz_support import (
    AGENTS,
    KEPLER_FAILURE,
    NON_FINITE_ACTIONS,
    finite_actions,
    fuzz_settings,
    half_and_half,
    outcome,
    same_game_afterwards,
    state_bytes,
)
from hypothesis import event, given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import _zeb_py

# Numbers that break orbital arithmetic, and orbits that are merely unusual.
components = st.one_of(
    st.sampled_from([0.0, -0.0, np.nan, -np.nan, np.inf, -np.inf, 5e-324, 1e-300, 1e300]),
    st.floats(allow_nan=True, allow_infinity=True),
    st.floats(-1e5, 1e5),
)
vectors = half_and_half(
    st.tuples(components, components, components),
    st.sampled_from([(0.0, 0.0, 0.0), (42164.0, 0.0, 0.0), (7000.0, 0.0, 0.0), (1.0, 0.0, 0.0)]),
)
velocities = half_and_half(
    st.tuples(components, components, components),
    st.sampled_from([(0.0, 3.0746, 0.0), (0.0, 7.546, 0.0), (0.0, 11.0, 0.0), (0.0, 0.0, 0.0)]),
)
budgets = st.one_of(st.floats(allow_nan=True, allow_infinity=True), st.floats(-1.0, 1.0))


@st.composite
def sat_states(draw: st.DrawFn) -> _zeb_py.SatState:
    state = _zeb_py.SatState()
    state.r_j2000 = np.array(draw(vectors))
    state.v_j2000 = np.array(draw(velocities))
    state.dv_remain = draw(budgets)
    state.is_alive = draw(st.booleans())
    return state


# Mappings of agent names (and other names) to records, in the kinds of mapping Python has.
state_maps = st.dictionaries(
    st.one_of(st.sampled_from(AGENTS), st.text(max_size=10)), sat_states(), max_size=4
).flatmap(
    lambda states: st.sampled_from(
        [states, types.MappingProxyType(states), collections.OrderedDict(states)]
    )
)
not_state_maps = st.one_of(
    st.none(),
    st.lists(st.tuples(st.sampled_from(AGENTS), sat_states()), max_size=2),
    st.dictionaries(st.integers(), sat_states(), min_size=1, max_size=2),
    st.dictionaries(
        st.sampled_from(AGENTS),
        st.one_of(st.none(), st.floats(), st.just(np.zeros(3))),
        min_size=1,
        max_size=2,
    ),
    st.tuples(sat_states(), sat_states()),
)
action_values = st.one_of(st.floats(-0.05, 0.05), st.floats(allow_nan=True, allow_infinity=True))
actions = hnp.arrays(np.float64, (2, 3), elements=action_values)


def assert_game_keeps_answering(game: _zeb_py.ZEBInterface, steps: list[np.ndarray]) -> None:
    for action in steps:
        time = game.get_current_time()
        flags = (game.is_terminal(), game.is_captured())
        _, error = outcome(game.act, action)
        event(f"act: {type(error).__name__ if error else 'stepped'}")
        if not finite_actions(action):
            # Refused before anything moves.
            assert isinstance(error, ValueError) and str(error) == NON_FINITE_ACTIONS
            assert game.get_current_time() == time
        elif error is not None:
            # The solver gives up after a bounded number of iterations; the clock stays put
            # and the end flags are not updated.
            assert isinstance(error, RuntimeError) and str(error).startswith(KEPLER_FAILURE)
            assert game.get_current_time() == time
            assert (game.is_terminal(), game.is_captured()) == flags
        observations = game.get_observations()
        assert observations.shape == (2, 12) and observations.dtype == np.float64
        if finite_actions(action):
            rewards = game.get_rewards(action)
            assert rewards.shape == (2,) and rewards[0] == 0.0
        game.is_truncated()
        for state in game.get_sat_states().values():
            assert repr(state).startswith("[SatState]\n")


@fuzz_settings(300)
@given(states=state_maps, steps=st.lists(actions, max_size=4), seed=st.integers(0, 1000))
def test_any_states_are_taken_as_they_are_and_the_game_keeps_answering(states, steps, seed):
    game = new_game(seed)
    game.act(np.zeros((2, 3)))
    before = game.get_sat_states()

    game.reset_with_states(states)

    assert game.get_current_time() == 0.0
    after = game.get_sat_states()
    for name in AGENTS:
        expected = states.get(name, before[name])
        assert state_bytes(after[name]) == state_bytes(expected)
    finite = all(
        np.isfinite(np.concatenate([s.r_j2000, s.v_j2000, [s.dv_remain]])).all()
        for s in after.values()
    )
    event(f"states: {'finite' if finite else 'not finite'}")
    assert_game_keeps_answering(game, steps)


@fuzz_settings(200)
@given(argument=not_state_maps, seed=st.integers(0, 1000))
def test_anything_but_a_mapping_of_names_to_states_is_refused_and_changes_nothing(argument, seed):
    game, twin = new_game(seed), new_game(seed)
    for stepped in (game, twin):
        stepped.act(np.zeros((2, 3)))

    _, error = outcome(game.reset_with_states, argument)

    assert isinstance(error, TypeError)
    same_game_afterwards(game, twin)


vector_arguments = st.one_of(
    hnp.arrays(
        st.one_of(hnp.floating_dtypes(), hnp.integer_dtypes(), hnp.boolean_dtypes()),
        hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=4),
    ),
    hnp.arrays(np.float64, 3, elements=components),
    hnp.arrays(np.float64, 6, elements=components).map(lambda a: a[::2]),
    st.sampled_from([None, 1.0, "abc", (1.0, 2.0, 3.0), [1.0, 2.0, 3.0]]),
    st.sampled_from([np.datetime64("2027-09-01"), np.timedelta64(1, "s"), np.complex128(1)]),
)
scalar_arguments = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.integers(),
    st.booleans(),
    st.sampled_from([None, "1.0", np.float32(0.5), np.int64(3), np.bool_(True)]),
)


@fuzz_settings(300)
@given(
    field=st.sampled_from(["r_j2000", "v_j2000", "dv_remain", "is_alive"]),
    data=st.data(),
)
def test_record_fields_take_a_value_or_refuse_it_unchanged(field, data):
    state = data.draw(sat_states(), label="state")
    is_vector = field.endswith("j2000")
    value = data.draw(vector_arguments if is_vector else scalar_arguments, label="value")
    before = state_bytes(state)

    _, error = outcome(setattr, state, field, value)

    event(f"{field}: {type(error).__name__ if error else 'set'}")
    if error is not None:
        assert isinstance(error, TypeError)
        assert state_bytes(state) == before
    elif is_vector:
        expected = np.asarray(value, dtype=np.float64)
        assert expected.shape == (3,)
        assert getattr(state, field).tobytes() == expected.tobytes()
    elif field == "is_alive":
        assert value is True or value is False
        assert state.is_alive is value
    else:
        assert struct.pack("<d", state.dv_remain) == struct.pack("<d", float(value))
    repr(state)
