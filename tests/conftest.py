"""Helpers and fixtures shared by the test modules.

Plain helpers are imported by name (``from conftest import sat_state``); pytest finds the
``game`` fixture here by itself.
"""

from __future__ import annotations

from collections.abc import Mapping
from datetime import datetime, timedelta, timezone

import numpy as np
import pytest

import _zeb_py

UNIX_EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def f32(x: float) -> float:
    """A float setting as the store holds it: the nearest single-precision value, widened."""
    return float(np.float32(x))


def epoch_ms(year: int, month: int, day: int, hour: int = 0, minute: int = 0, second=0.0) -> int:
    """Milliseconds from 1970-01-01 UTC to the calendar instant, the seconds rounded to ms."""
    whole_minutes = datetime(year, month, day, hour, minute, tzinfo=timezone.utc) - UNIX_EPOCH
    return whole_minutes // timedelta(milliseconds=1) + round(second * 1000)


def sat_state(r, v, dv_remain: float = 0.2, is_alive: bool = True) -> _zeb_py.SatState:
    """A satellite record; r and v may be any sequences of three numbers."""
    state = _zeb_py.SatState()
    state.r_j2000 = np.array(r, dtype=float)
    state.v_j2000 = np.array(v, dtype=float)
    state.dv_remain, state.is_alive = dv_remain, is_alive
    return state


def apply_settings(game: _zeb_py.ZEBInterface, settings: Mapping[str, float]) -> None:
    """Integer values go through setInt, the others through setFloat."""
    for key, value in settings.items():
        if isinstance(value, int):
            game.setInt(key, value)
        else:
            game.setFloat(key, value)


def new_game(seed: int = 42, settings: Mapping[str, float] | None = None) -> _zeb_py.ZEBInterface:
    """A started game with random_seed ``seed``, then ``settings`` applied."""
    game = _zeb_py.ZEBInterface()
    game.setInt("random_seed", seed)
    apply_settings(game, settings or {})
    game.init()
    return game


def pair_result(
    pursuer: str,
    evader: str,
    captures: int,
    episodes: int,
    time: float | None,
    fuel: tuple[float, float] = (0.05, 0.2),
    score: float = 0.5,
):
    """A tournament pair's result made by hand: ``captures`` of ``episodes``, captured after
    ``time`` s on average, ``fuel`` spent (pursuer, evader; km/s)."""
    from zeb.evaluation.episodes import Summary
    from zeb.evaluation.tournament import PairResult, wilson_interval

    summary = Summary(episodes, captures, 0, episodes - captures, time, *fuel, 1.0, 0.5, 0.0)
    low, high = wilson_interval(captures, episodes)
    return PairResult(pursuer, evader, summary, captures / episodes, low, high, score)


def snapshot(game: _zeb_py.ZEBInterface) -> dict:
    """Both satellites as plain values: per agent name (r, v, dv_remain, is_alive), with r and
    v as lists."""
    return {
        name: (s.r_j2000.tolist(), s.v_j2000.tolist(), s.dv_remain, s.is_alive)
        for name, s in game.get_sat_states().items()
    }


@pytest.fixture
def game() -> _zeb_py.ZEBInterface:
    """A game started at the default settings."""
    return new_game()


def assert_same_checkpoints(first, second) -> None:
    """Two checkpoint folders of ``zeb train`` hold the same run, bit for bit, but for the
    episodes' wall-clock times: games, weights, optimiser, arrays, counters, opponent, curve."""
    import json

    import torch

    assert (first / "games.bin").read_bytes() == (second / "games.bin").read_bytes()
    for name in ("policy.pth", "optimizer.pth"):
        saved = [torch.load(folder / name, weights_only=True) for folder in (first, second)]
        _assert_same_tree(*saved, name)
    assert_same_arrays(first / "arrays.npz", second / "arrays.npz")
    states = [json.loads((folder / "state.json").read_text()) for folder in (first, second)]
    for state in states:
        for episode in state["episodes"]:
            del episode["t"]
    assert states[0] == states[1]
    assert (first / "curve.json").read_text() == (second / "curve.json").read_text()


def assert_same_arrays(first, second) -> None:
    """Two ``.npz`` files hold the same arrays under the same names."""
    arrays = [np.load(path, allow_pickle=False) for path in (first, second)]
    assert arrays[0].files == arrays[1].files
    for key in arrays[0].files:
        np.testing.assert_array_equal(arrays[0][key], arrays[1][key], err_msg=key)


def _assert_same_tree(first, second, where: str) -> None:
    """Equal state dicts: the same keys and values, tensors equal element for element."""
    import torch

    if isinstance(first, torch.Tensor):
        assert torch.equal(first, second), where
    elif isinstance(first, dict):
        assert sorted(first, key=str) == sorted(second, key=str), where
        for key in first:
            _assert_same_tree(first[key], second[key], f"{where}/{key}")
    elif isinstance(first, (list, tuple)):
        assert len(first) == len(second), where
        for number, (a, b) in enumerate(zip(first, second)):
            _assert_same_tree(a, b, f"{where}/{number}")
    else:
        assert first == second, where


def constant_snapshot(side, thrust: float):
    """A league snapshot of ``side`` that always asks for ``thrust`` (normalised) on every
    axis, 0.01 km/s at full thrust."""
    from zeb.policies.npz_file import MLPPolicy

    layers = [(np.zeros((3, 12)), np.full(3, thrust))]
    return MLPPolicy(layers, "tanh", np.ones(12), 0.01, side=side)
