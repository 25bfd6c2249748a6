"""A workout of the whole _zeb_py API, refused calls included, for the leak checks.

tests/test_leaks.py repeats it in-process and watches the memory of the process;
tests/sanitize.sh runs it as a script under LeakSanitizer:

    python tests/api_workout.py ITERATIONS
"""

from __future__ import annotations

import sys
from collections.abc import Callable
from typing import Any

import numpy as np

import _zeb_py

ACTIONS = np.array([[0.001, -0.002, 0.0005], [-0.003, 0.004, 0.001]])


def refused(call: Callable[..., Any], *args: Any) -> None:
    """Runs a call that must raise: its exception and temporaries must be released too."""
    try:
        call(*args)
    except (TypeError, ValueError, IndexError, RuntimeError):
        return
    raise AssertionError(f"{call} accepted {args!r}")


def stranded_state() -> _zeb_py.SatState:
    """A satellite next to the Earth's centre, where the Kepler solver gives up."""
    state = _zeb_py.SatState()
    state.r_j2000 = np.array([1e-25, 0.0, 0.0])
    state.v_j2000 = np.array([0.0, 3.0, 0.0])
    return state


def one_round(game: _zeb_py.ZEBInterface) -> None:
    game.init()
    game.reset()
    game.act(ACTIONS)
    game.act(np.asfortranarray(ACTIONS, dtype=np.float32))
    game.get_observations()
    game.get_rewards(ACTIONS)
    states = game.get_sat_states()
    repr(states["blue_sat"])
    states["red_sat"].v_j2000 = states["red_sat"].v_j2000 * 1.0
    game.reset_with_states(states)
    game.is_terminal(), game.is_truncated(), game.is_captured(), game.get_current_time()
    settings = game.get_settings()
    settings.set_float("sma_base", 42164.0)
    settings.get_string("sma_base")
    game.setString("year", "2027")
    game.getInt("year")

    refused(game.act, np.zeros((3, 3)))
    refused(game.act, np.zeros(6))
    refused(game.get_rewards, np.zeros(6))
    refused(game.get_rewards, np.zeros((3, 3)))
    refused(game.act, [[0.0] * 3] * 2)
    refused(game.act, np.datetime64("2027-09-01"))
    refused(game.reset_with_states, {"blue_sat": None})
    refused(game.setFloat, "no such key", 1.0)
    refused(game.getFloat, "no such key\x00")
    refused(setattr, states["blue_sat"], "r_j2000", np.zeros(4))
    game.setFloat("capture_distance", -1.0)
    refused(game.init)
    game.setFloat("capture_distance", 5.0)
    game.reset_with_states({"blue_sat": stranded_state()})
    refused(game.act, ACTIONS)

    # Objects that die at once: an interface, a store, and a store that outlives its interface.
    _zeb_py.ZEBInterface().init()
    _zeb_py.ZEBSettings().validate()
    orphan = _zeb_py.ZEBInterface().get_settings()
    orphan.get_int("random_seed")


def workout(iterations: int) -> None:
    game = _zeb_py.ZEBInterface()
    for _ in range(iterations):
        one_round(game)


if __name__ == "__main__":
    workout(int(sys.argv[1]))
