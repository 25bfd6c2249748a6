"""Shared pieces of the property-based tests of the _zeb_py API.

Every call into the module must either return or raise one of ALLOWED_ERRORS, and a refused call
must leave the game or the store exactly as it was: snapshots compare raw bytes, so NaN payloads,
signed zeros and the last bit of every double count.

The normal suite runs a small, fixed set of cases per target. A deeper run draws fresh cases:

    ZEB_FUZZ_EXAMPLES=20000 python -m pytest tests/test_fuzz_*.py --hypothesis-show-statistics
"""

from __future__ import annotations

import os
import struct
from collections.abc import Callable
from typing import Any

import numpy as np
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st

import _zeb_py
from zeb.core.settings import SETTING_KEYS

ALLOWED_ERRORS = (TypeError, ValueError, IndexError, RuntimeError, MemoryError)
FUZZ_EXAMPLES_VARIABLE = "ZEB_FUZZ_EXAMPLES"
AGENTS = ("blue_sat", "red_sat")
KEPLER_FAILURE = "Kepler solver failed to converge after "
NON_FINITE_ACTIONS = (
    "actions must be finite (got a NaN, an infinity or a delta-v whose length overflows)"
)

# In registration order (test_settings.py checks this list against the store).
REGISTERED_KEYS = SETTING_KEYS


def finite_actions(actions: np.ndarray) -> bool:
    """Whether every row of a (2, 3) float64 array has a finite length, summed as the game sums."""
    with np.errstate(over="ignore", invalid="ignore"):
        lengths = np.sqrt((actions[:, 0] ** 2 + actions[:, 1] ** 2) + actions[:, 2] ** 2)
    return bool(np.isfinite(lengths).all())


def fuzz_settings(examples: int, deep_limit: int | None = None) -> settings:
    """Hypothesis settings: `examples` fixed cases normally, or ZEB_FUZZ_EXAMPLES fresh ones.

    `deep_limit` caps the deep count for targets whose cases are expensive (subprocesses)."""
    deep = os.environ.get(FUZZ_EXAMPLES_VARIABLE)
    common: dict[str, Any] = {
        "deadline": None,
        "suppress_health_check": [HealthCheck.too_slow, HealthCheck.data_too_large],
    }
    if not deep:
        return settings(max_examples=examples, derandomize=True, database=None, **common)
    count = int(deep) if deep_limit is None else min(int(deep), deep_limit)
    return settings(max_examples=count, **common)


def half_and_half(usual: st.SearchStrategy, unusual: st.SearchStrategy) -> st.SearchStrategy:
    """Draws from each side equally often (one_of would weigh each of its leaves equally)."""
    return st.booleans().flatmap(lambda is_usual: usual if is_usual else unusual)


def outcome(call: Callable[..., Any], *args: Any, **kwargs: Any) -> tuple[Any, Exception | None]:
    """Runs a call and returns (result, None) or (None, error) for an allowed error.

    Any other exception propagates and fails the test."""
    try:
        return call(*args, **kwargs), None
    except ALLOWED_ERRORS as error:
        return None, error


def state_bytes(state: _zeb_py.SatState) -> bytes:
    return (
        np.asarray(state.r_j2000).tobytes()
        + np.asarray(state.v_j2000).tobytes()
        + struct.pack("<d?", state.dv_remain, state.is_alive)
    )


def game_snapshot(game: _zeb_py.ZEBInterface) -> bytes:
    """Everything Python can read of a game: satellites, clock, observations and end flags."""
    states = game.get_sat_states()
    assert tuple(states) == AGENTS
    return (
        b"".join(state_bytes(states[name]) for name in AGENTS)
        + struct.pack(
            "<d???",
            game.get_current_time(),
            game.is_terminal(),
            game.is_truncated(),
            game.is_captured(),
        )
        + game.get_observations().tobytes()
    )


def same_game_afterwards(game: _zeb_py.ZEBInterface, twin: _zeb_py.ZEBInterface) -> None:
    """Two games agree now and after their next reset, which reads the random engine."""
    assert game_snapshot(game) == game_snapshot(twin)
    game.reset()
    twin.reset()
    assert game_snapshot(game) == game_snapshot(twin)
