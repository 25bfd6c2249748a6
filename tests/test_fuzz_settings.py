"""Property-based tests of the settings store through both of its Python faces.

Arbitrary keys and texts (empty, non-ASCII, embedded NUL and newline, very long) and values of
every kind go through every setter and getter of ZEBSettings and every camel-case accessor of
ZEBInterface. A call either does what the store promises or raises, and a refused call changes
nothing. The strict lookup of a missing key ends the process by design, so it runs in a child
process only.
"""

from __future__ import annotations

import math
import subprocess
import sys
import warnings
from typing import Any

import numpy as np
import pytest
from conftest import new_game
from fuzz_support import (
    REGISTERED_KEYS,
    fuzz_settings,
    game_snapshot,
    half_and_half,
    outcome,
)
from hypothesis import event, given
from hypothesis import strategies as st

import _zeb_py

KINDS = ("int", "float", "bool", "string")
# The two faces of a store: ZEBSettings itself and the accessors of ZEBInterface.
FACES = {
    "ZEBSettings": (
        _zeb_py.ZEBSettings,
        {kind: f"set_{kind}" for kind in KINDS},
        {kind: f"get_{kind}" for kind in KINDS},
    ),
    "ZEBInterface": (
        _zeb_py.ZEBInterface,
        {kind: f"set{kind.capitalize()}" for kind in KINDS},
        {kind: f"get{kind.capitalize()}" for kind in KINDS},
    ),
}
INT32_RANGE = range(-(2**31), 2**31)

long_texts = st.builds(
    lambda piece, count: piece * count, st.text(min_size=1, max_size=4), st.integers(1_000, 50_000)
)
lone_surrogates = st.text(st.characters(categories=["Cs"]), min_size=1, max_size=3)
# Near misses of registered keys: case, padding, NUL and newline, one character short.
near_misses = st.sampled_from(REGISTERED_KEYS).flatmap(
    lambda key: st.sampled_from(
        [
            key.upper(),
            key.lower(),
            " " + key,
            key + " ",
            key + "\x00",
            "\x00" + key,
            key + "\n",
            key[:-1],
            key + key[-1],
        ]
    )
)
not_text = st.one_of(st.none(), st.binary(max_size=8), st.integers())


keys = half_and_half(
    st.sampled_from(REGISTERED_KEYS),
    st.one_of(near_misses, st.text(), long_texts, lone_surrogates, not_text),
)
texts = half_and_half(st.one_of(st.text(), long_texts), st.one_of(lone_surrogates, not_text))
numpy_integers = st.sampled_from(
    [np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64]
).flatmap(lambda kind: st.integers(np.iinfo(kind).min, np.iinfo(kind).max).map(kind))
numpy_floats = st.sampled_from([np.float16, np.float32, np.float64]).flatmap(
    lambda kind: st.floats(width=np.finfo(kind).bits).map(kind)
)
# For each setter: values it takes, then values it refuses or that sit on its limits.
VALUES = {
    "int": half_and_half(
        st.integers(-(2**31), 2**31 - 1),
        st.one_of(st.integers(), st.booleans(), numpy_integers, st.floats(), texts),
    ),
    "float": half_and_half(
        st.floats(),
        st.one_of(
            st.integers(),
            st.integers(10**300, 10**400),
            numpy_floats,
            numpy_integers,
            st.booleans(),
            texts,
            st.complex_numbers(),
        ),
    ),
    "bool": half_and_half(
        st.booleans(),
        st.one_of(st.integers(0, 1), st.builds(np.bool_, st.booleans()), texts),
    ),
    "string": texts,
}


def is_text(value: Any) -> bool:
    """A str that crosses as UTF-8: every str except those with lone surrogates."""
    if not isinstance(value, str):
        return False
    try:
        value.encode()
    except UnicodeEncodeError:
        return False
    return True


def accepted_value(kind: str, value: Any) -> bool:
    """Whether the argument conversion takes `value` for a setter of `kind`."""
    if kind == "int":
        return isinstance(value, (int, np.integer)) and int(value) in INT32_RANGE
    if kind == "float":
        if isinstance(value, int) and not isinstance(value, bool):
            return abs(value) <= sys.float_info.max
        return isinstance(value, (float, bool, np.floating, np.integer))
    if kind == "bool":
        return value is True or value is False
    return is_text(value)


def float32_of(value: Any) -> np.float32:
    with warnings.catch_warnings(), np.errstate(over="ignore"):
        warnings.simplefilter("ignore")
        return np.float32(float(value))


def expected_text(kind: str, value: Any) -> str:
    if kind == "int":
        return str(int(value))
    if kind == "bool":
        return "1" if value else "0"
    if kind == "float":
        return f"{float(float32_of(value)):g}"
    return value


def store_texts(store: Any, face: str) -> list[str]:
    get_string = getattr(store, FACES[face][2]["string"])
    return [get_string(key) for key in REGISTERED_KEYS]


def assert_float_text_reads_back(store: Any, face: str, key: str, value: Any) -> None:
    """Non-finite floats: any text, as long as it reads back as the same kind with its sign."""
    stored = float32_of(value)
    read = getattr(store, FACES[face][2]["float"])(key)
    if math.isnan(stored):
        assert math.isnan(read) and math.copysign(1, read) == math.copysign(1, stored)
    else:
        assert read == stored


@fuzz_settings(300)
@given(face=st.sampled_from(sorted(FACES)), kind=st.sampled_from(KINDS), data=st.data())
def test_setters_store_the_value_or_refuse_and_change_nothing(face, kind, data):
    make, setters, _ = FACES[face]
    store = make()
    key = data.draw(keys, label="key")
    value = data.draw(VALUES[kind], label="value")
    before = store_texts(store, face)

    _, error = outcome(getattr(store, setters[kind]), key, value)
    event(f"{kind} setter: {type(error).__name__ if error else 'stored'}")

    after = store_texts(store, face)
    if not (is_text(key) and accepted_value(kind, value)):
        assert isinstance(error, TypeError), error
        assert after == before
    elif key not in REGISTERED_KEYS:
        assert isinstance(error, RuntimeError)
        assert str(error) == (
            f"The key {key} you are trying to set does not exist or has incorrect value type.\n"
        )
        assert after == before
    else:
        assert error is None
        changed = REGISTERED_KEYS.index(key)
        assert after[:changed] + after[changed + 1 :] == before[:changed] + before[changed + 1 :]
        if kind == "float" and not np.isfinite(float32_of(value)):
            assert_float_text_reads_back(store, face, key, value)
        else:
            assert after[changed] == expected_text(kind, value)


stricts = half_and_half(st.sampled_from([None, False, True]), st.sampled_from([0, 1, "yes"]))


@fuzz_settings(300)
@given(face=st.sampled_from(sorted(FACES)), kind=st.sampled_from(KINDS), key=keys, strict=stricts)
def test_getters_answer_or_refuse_and_change_nothing(face, kind, key, strict):
    make, _, getters = FACES[face]
    store = make()
    # Stored texts of every kind, so that each getter parses texts it was not written for.
    store_setter = getattr(store, FACES[face][1]["string"])
    store_setter("year", "12abc\x00\n")
    store_setter("sma_base", "0x1p-3 trailing")
    store_setter("ecc_base", "True")
    strict_missing = strict is True and key not in REGISTERED_KEYS
    if strict_missing:  # ends the process: test_strict_lookup_of_a_missing_key_ends_the_process
        strict = False
    before = store_texts(store, face)
    getter = getattr(store, getters[kind])

    result, error = outcome(getter, key) if strict is None else outcome(getter, key, strict=strict)
    event(f"{kind} getter: {type(error).__name__ if error else 'answered'}")

    assert store_texts(store, face) == before
    if not is_text(key) or not any(strict is choice for choice in (None, False, True)):
        assert isinstance(error, TypeError), error
    elif key not in REGISTERED_KEYS:
        assert isinstance(error, IndexError)
        assert str(error) == f"ZEBSettings: unknown key '{key}'"
    else:
        assert error is None
        expected_type = {"int": int, "float": float, "bool": bool, "string": str}[kind]
        assert type(result) is expected_type
        if kind == "int":
            assert result in INT32_RANGE
        elif kind == "float" and not math.isnan(result):
            assert float(np.float32(result)) == result
        elif kind == "string":
            assert result == before[REGISTERED_KEYS.index(key)]


setting_texts = st.one_of(
    st.integers().map(str),
    st.floats().map(repr),
    st.floats(width=32).map(lambda x: f"{x:g}"),
    st.sampled_from(
        [
            "nan",
            "-nan",
            "inf",
            "-inf",
            "1e39",
            "-1e39",
            "0x1p-149",
            "1e-45",
            "  7",
            "12abc",
            "",
            "True",
            "\x00",
            "9" * 20,
            "-" + "9" * 20,
            "2147483647",
            "-2147483648",
            "1e10",
        ]
    ),
    st.text(max_size=12),
)
actions = st.lists(st.floats(-1.0, 1.0), min_size=6, max_size=6).map(
    lambda values: np.array(values).reshape(2, 3)
)


@fuzz_settings(200)
@given(
    assignments=st.lists(
        st.tuples(st.sampled_from(REGISTERED_KEYS), setting_texts), min_size=1, max_size=6
    ),
    steps=st.lists(actions, max_size=3),
)
def test_any_stored_texts_either_build_a_game_or_keep_the_previous_one(assignments, steps):
    game = new_game()
    before = game_snapshot(game)
    for key, text in assignments:
        game.setString(key, text)

    _, error = outcome(game.init)
    event(f"init: {type(error).__name__ if error else 'built'}")

    if error is not None:
        assert isinstance(error, ValueError), error
        assert game_snapshot(game) == before
        return
    for action in steps:
        _, error = outcome(game.act, action)
        event(f"act: {type(error).__name__ if error else 'stepped'}")
        assert game.get_observations().shape == (2, 12)
        assert game.get_rewards(action).shape == (2,)
        repr(game.get_sat_states())
    game.reset()
    assert game.get_current_time() == 0.0


GETTERS_OF_BOTH_FACES = [
    f"_zeb_py.{face}().{getters[kind]}" for face, (_, _, getters) in FACES.items() for kind in KINDS
]
STRICT_LOOKUP = """
import sys
import _zeb_py
key = sys.stdin.buffer.read().decode()
{getter}(key, strict=True)
print("returned")
"""


@fuzz_settings(4, deep_limit=200)
@given(
    getter=st.sampled_from(GETTERS_OF_BOTH_FACES),
    key=st.one_of(st.text(), near_misses, long_texts).filter(lambda k: k not in REGISTERED_KEYS),
)
def test_strict_lookup_of_a_missing_key_ends_the_process(getter, key):
    child = subprocess.run(
        [sys.executable, "-c", STRICT_LOOKUP.format(getter=getter)],
        input=key.encode(),
        capture_output=True,
        timeout=60,
    )
    assert child.returncode == 255
    assert child.stdout == b""
    assert child.stderr == (
        b"No value found for key: " + key.encode() + b". Make sure all the settings files are"
        b" loaded.\n"
    )


@pytest.mark.parametrize("face", sorted(FACES))
@pytest.mark.parametrize("key", ["\x00", "sma_base\x00", "a\x00b\nc"])
def test_messages_keep_a_key_with_nul_bytes_whole(face, key):
    make, setters, getters = FACES[face]
    store = make()
    with pytest.raises(RuntimeError) as refused_set:
        getattr(store, setters["float"])(key, 1.0)
    assert str(refused_set.value) == (
        f"The key {key} you are trying to set does not exist or has incorrect value type.\n"
    )
    with pytest.raises(IndexError) as refused_get:
        getattr(store, getters["string"])(key)
    assert str(refused_get.value) == f"ZEBSettings: unknown key '{key}'"
