"""The native step reports against the Python path they replace, bit for bit.

``GameInterface.play`` against ``Game.step`` with ``Rules.rewards`` and ``Game.info``;
``GameInterface.play_side`` against ``PursuerEnv``/``EvaderEnv.step``; ``NativeBatch.play``
against ``BatchEnv.step`` with the infos worked out from ``get_states``. The settings make
short episodes that end in all three ways, and distances beyond the shaping limit.
"""

from __future__ import annotations

from collections.abc import Iterator

import numpy as np
import pytest

from zeb import BatchEnv, EvaderEnv, PursuerEnv
from zeb.core._game import OUTCOMES, GameInterface, setting_keys
from zeb.core.game import Game
from zeb.core.rules import RULES, Rules, outcome
from zeb.core.scales import action_scale, observation_scale
from zeb.core.settings import FLOAT_KEYS, INT_KEYS, SettingValue, apply_settings
from zeb.core.sides import EVADER, PURSUER

SETTINGS: dict[str, SettingValue] = {
    "capture_distance": 10.0,
    "dist_init_offset_min": 0.2,
    "dist_init_offset_max": 3.0,
    "terminal_time": 200.0,
    "dv_init_red": 0.05,
}
SEEDS = (1, 2, 3)
STEPS = 300


def code_of(name: str | None) -> int:
    return 0 if name is None else OUTCOMES.index(name) + 1


def draws(seed: int, shape: tuple[int, ...]) -> Iterator[np.ndarray]:
    """Actions in [-1, 1], each agent's zero 70% of the time, so that fuel lasts a while."""
    rng = np.random.default_rng(seed)
    while True:
        yield rng.uniform(-1.0, 1.0, shape) * (rng.random(shape[:-1] + (1,)) < 0.3)


def native_game(seed: int, rules: str) -> GameInterface:
    interface = GameInterface()
    apply_settings(interface.get_settings(), {**SETTINGS, "random_seed": seed})
    interface.init()
    options = Rules.of(rules, interface.get_settings()).batch_options()
    interface.set_rules(**options)  # type: ignore[arg-type]
    return interface


def expected_status(game: Game) -> tuple:
    evader, pursuer = game.info(EVADER.index), game.info(PURSUER.index)
    return (
        evader["distance"],
        (evader["fuel_left"], pursuer["fuel_left"]),
        evader["captured"],
        evader["time"],
    )


@pytest.mark.parametrize("rules", RULES)
def test_play_is_the_python_step(rules: str) -> None:
    ends: set[str] = set()
    for seed in SEEDS:
        game = Game(SETTINGS, rules)
        game.reset(seed)
        native = native_game(seed, rules)
        assert native.status() == expected_status(game)
        actions = draws(seed, (2, 3))
        for _ in range(STEPS):
            raw = next(actions) * 0.01
            result = game.step(raw)
            observations, rewards, terminated, truncated, code, *status = native.play(raw)
            assert np.array_equal(observations, result.observations)
            assert rewards == result.rewards
            assert (terminated, truncated) == (result.terminal, result.truncated)
            assert code == code_of(result.outcome)
            assert tuple(status) == expected_status(game)
            if result.outcome is not None:
                ends.add(result.outcome)
                game.reset()
                native.reset()
                assert native.status() == expected_status(game)
    assert ends == set(OUTCOMES)


def opponent(observation: np.ndarray) -> np.ndarray:
    """A deterministic opponent that reads its observation: thrust along the relative position."""
    return np.clip(observation[6:9] * 1e-3, -0.002, 0.002)


@pytest.mark.parametrize("rules", RULES)
@pytest.mark.parametrize("env_class", [PursuerEnv, EvaderEnv])
@pytest.mark.parametrize("normalized", [True, False])
def test_play_side_is_the_one_side_step(rules: str, env_class: type, normalized: bool) -> None:
    side = env_class.side.index
    ends: set[str] = set()
    for seed in SEEDS:
        env = env_class(
            SETTINGS,
            opponent,
            rules=rules,
            normalized_actions=normalized,
            normalized_observations=normalized,
        )
        env.reset(seed=seed)
        native = native_game(seed, rules)
        factor = action_scale(native.get_settings(), env_class.side) if normalized else 1.0
        divisor = observation_scale(native.get_settings()) if normalized else None
        opponent_raw = native.get_observations()[1 - side]
        actions = draws(seed, (3,))
        for _ in range(STEPS):
            drawn = next(actions)
            action = drawn.astype(np.float32) if normalized else drawn * 0.01
            observation, reward, terminated, truncated, info = env.step(action)
            (seen, opponent_raw, native_reward, native_terminated, native_truncated, code,
             distance, fuel_left, captured, time) = native.play_side(
                side, action, factor, opponent(opponent_raw), divisor
            )  # fmt: skip
            assert seen.dtype == observation.dtype
            assert np.array_equal(seen, observation)
            assert np.array_equal(opponent_raw, env.game.observations[1 - side])
            assert native_reward == reward
            assert (native_terminated, native_truncated) == (terminated, truncated)
            assert code == code_of(info.get("outcome"))
            assert (distance, fuel_left, captured, time) == (
                info["distance"],
                info["fuel_left"],
                info["captured"],
                info["time"],
            )
            if terminated or truncated:
                ends.add(info["outcome"])
                env.reset()
                native.reset()
                opponent_raw = native.get_observations()[1 - side]
    assert ends == set(OUTCOMES)


@pytest.mark.parametrize("rules", RULES)
def test_batch_play_is_the_batch_step(rules: str) -> None:
    num_envs = 6
    reference = BatchEnv(num_envs, SETTINGS, seed=2, num_threads=2, rules=rules)
    native = BatchEnv(num_envs, SETTINGS, seed=2, num_threads=2, rules=rules)._native
    distances, fuel_left, times = native.status()
    assert np.array_equal(times, np.zeros(num_envs))
    assert np.array_equal(fuel_left, np.maximum(reference.get_states()["dv_remain"], 0.0))
    actions = draws(2, (num_envs, 2, 3))
    seen: set[int] = set()
    for _ in range(STEPS):
        raw = next(actions) * 0.01
        observations, rewards, terminations, truncations = reference.step(raw)
        report = native.play(raw)
        assert np.array_equal(report[0], observations)
        assert np.array_equal(report[1], rewards)
        assert np.array_equal(report[2], terminations)
        assert np.array_equal(report[3], truncations)
        states = reference.get_states()
        dx, dy, dz = np.moveaxis(
            states["r_j2000"][:, PURSUER.index] - states["r_j2000"][:, EVADER.index], 1, 0
        )
        captured = ~states["is_alive"][:, EVADER.index]
        codes = [
            code_of(outcome(bool(c), bool(t), bool(u)))
            for c, t, u in zip(captured, terminations, truncations)
        ]
        assert report[4].dtype == np.int8
        assert np.array_equal(report[4], codes)
        assert np.array_equal(report[5], np.sqrt((dx * dx + dy * dy) + dz * dz))
        assert np.array_equal(report[6], np.maximum(states["dv_remain"], 0.0))
        assert np.array_equal(report[7], reference.times())
        seen.update(report[4].tolist())
        assert all(np.array_equal(a, b) for a, b in zip(native.status(), report[5:]))
    assert seen == {0, 1, 2, 3}


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda g: g.play_side(1, np.ones(4), 0.01, np.zeros(3)), ValueError,
         "action must hold 3 values, got 4"),
        (lambda g: g.play_side(0, np.ones((1, 2), np.float32), 0.01, np.zeros(3)), ValueError,
         "action must hold 3 values, got 2"),
        (lambda g: g.play_side(1, [1.0, 2.0, 3.0], 0.01, [0.0]), ValueError,
         "opponent_action must hold 3 values, got 1"),
        (lambda g: g.play_side(2, np.ones(3), 0.01, np.zeros(3)), ValueError,
         "side must be 0 (evader) or 1 (pursuer), got 2"),
        (lambda g: g.play_side(1, [np.inf, 0.0, 0.0], 0.01, np.zeros(3)), ValueError,
         "actions must be finite (got a NaN, an infinity or a delta-v whose length overflows)"),
        (lambda g: g.play(np.zeros((2, 2))), RuntimeError,
         "Expected actions array with shape (num_agents, 3)."),
        (lambda g: g.play(np.zeros((3, 3))), ValueError, "agents_actions.size() != num_agents"),
    ],
)  # fmt: skip
def test_refused_steps_move_nothing(call, error: type, message: str) -> None:
    native = native_game(1, "zero_sum")
    before = native.get_state()
    with pytest.raises(error) as raised:
        call(native)
    assert str(raised.value) == message
    assert native.get_state() == before


def test_calls_before_init_are_refused() -> None:
    native = GameInterface()
    with pytest.raises(RuntimeError, match=r"^play\(\) called before init\(\)$"):
        native.play(np.zeros((2, 3)))
    with pytest.raises(RuntimeError, match=r"^status\(\) called before init\(\)$"):
        native.status()


def test_actions_of_any_numeric_kind_are_read_as_float64() -> None:
    results = []
    for action in ([0.5, -0.25, 1], np.array([0.5, -0.25, 1.0]), np.array([[0.5], [-0.25], [1]])):
        native = native_game(1, "zero_sum")
        seen, opponent_raw, *rest = native.play_side(1, action, 0.01, (0, 0, 0))
        results.append((seen.tolist(), opponent_raw.tolist(), rest))
    assert results[0] == results[1] == results[2]


def test_setting_keys_give_each_kind_in_registration_order() -> None:
    keys = setting_keys()
    assert keys == [(key, "int") for key in INT_KEYS] + [(key, "float") for key in FLOAT_KEYS]
    assert keys[:7] == [
        ("random_seed", "int"),
        ("year", "int"),
        ("month", "int"),
        ("day", "int"),
        ("hour", "int"),
        ("minute", "int"),
        ("second", "float"),
    ]
