"""The native step reports against a second implementation, bit for bit.

The reference is the bare game (``_zeb_py.ZEBInterface``: act, get_observations, get_rewards,
the end flags, the satellite states) with the training rules worked out here in Python, the
documented formula in the same operations and order as the game's, and the full observation's
extra values from the satellite states (the relative velocity by
``zeb.core.orbit.inertial_to_relative``). ``GameInterface.play`` and
``play_side`` are held to it, and the environments built on them to ``play``;
``BatchEnv.play`` is held to ``BatchEnv.step`` with the infos worked out from ``get_states``.
The settings make short episodes that end in all three ways, and distances beyond the
shaping limit.
"""

from __future__ import annotations

import math
from collections.abc import Iterator

import numpy as np
import pytest

import _zeb_py
from zeb import BatchEnv, EvaderEnv, PursuerEnv
from zeb.core.native._game import OUTCOMES, GameInterface, setting_keys
from zeb.core.observations import FULL_OBSERVATION, GAME_OBSERVATION
from zeb.core.orbit import inertial_to_relative
from zeb.core.rules import CAPTURE, FUEL_OUT, RULES, TIME_LIMIT, Rules
from zeb.core.scales import action_scale, observation_scale
from zeb.core.settings import INT_KEYS, SETTING_KEYS, SettingValue, apply_settings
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
# (rules, fuel_share_weight, observation): each rule set as the game plays it by default, and
# the zero-sum rules with a fuel share term seen through the full observation.
VARIANTS = [
    *((rules, 0.0, GAME_OBSERVATION) for rules in RULES),
    ("zero_sum", 5.0, FULL_OBSERVATION),
]


def code_of(name: str | None) -> int:
    return 0 if name is None else OUTCOMES.index(name) + 1


def outcome(captured: bool, terminated: bool, truncated: bool) -> str | None:
    if captured:
        return CAPTURE
    if terminated:
        return FUEL_OUT
    return TIME_LIMIT if truncated else None


def draws(seed: int, shape: tuple[int, ...]) -> Iterator[np.ndarray]:
    """Actions in [-1, 1], each agent's zero 70% of the time, so that fuel lasts a while."""
    rng = np.random.default_rng(seed)
    while True:
        yield rng.uniform(-1.0, 1.0, shape) * (rng.random(shape[:-1] + (1,)) < 0.3)


def build(interface: _zeb_py.ZEBInterface, seed: int) -> _zeb_py.ZEBInterface:
    apply_settings(interface.get_settings(), {**SETTINGS, "random_seed": seed})
    interface.init()
    return interface


def native_game(
    seed: int, rules: str, weight: float = 0.0, observation: str = GAME_OBSERVATION
) -> GameInterface:
    interface = build(GameInterface(), seed)
    options = Rules.of(rules, interface.get_settings(), weight).native_options()
    interface.set_rules(**options)  # type: ignore[arg-type]
    interface.set_observation(observation)
    return interface


class Reference:
    """The bare game, scored and reported in Python."""

    def __init__(
        self, seed: int, rules: str, weight: float = 0.0, observation: str = GAME_OBSERVATION
    ) -> None:
        self.game = build(_zeb_py.ZEBInterface(), seed)
        settings = self.game.get_settings()
        self.rules = Rules.of(rules, settings, weight)
        self.full = observation == FULL_OBSERVATION
        self.budgets = [settings.get_float(side.budget_key) for side in (EVADER, PURSUER)]
        self.c = settings.get_float("capture_distance")
        self.w = settings.get_float("reward_phase_dist_weight")
        self.time_weight = settings.get_float("reward_time_weight")
        self.timestep = settings.get_float("timestep")
        self.terminal_time = settings.get_float("terminal_time")

    def status(self) -> tuple:
        states = self.game.get_sat_states()
        evader, pursuer = states["blue_sat"], states["red_sat"]
        dx, dy, dz = (pursuer.r_j2000 - evader.r_j2000).tolist()
        fuel = (max(evader.dv_remain, 0.0), max(pursuer.dv_remain, 0.0))
        distance = math.sqrt((dx * dx + dy * dy) + dz * dz)
        return distance, fuel, self.game.is_captured(), self.game.get_current_time()

    def observations(self) -> np.ndarray:
        """The game's rows, and for the full kind the extra values worked out here."""
        rows = self.game.get_observations()
        if not self.full:
            return rows
        states = self.game.get_sat_states()
        sats = [states["blue_sat"], states["red_sat"]]
        left = max(self.terminal_time - self.game.get_current_time(), 0.0) / self.terminal_time
        extras = []
        for agent in (0, 1):
            own, other = sats[agent], sats[1 - agent]
            _, rho_dot = inertial_to_relative(
                own.r_j2000, own.v_j2000, other.r_j2000, other.v_j2000
            )
            fractions = [max(sat.dv_remain, 0.0) / self.budgets[i] for i, sat in enumerate(sats)]
            extras.append([*rho_dot, fractions[agent], fractions[1 - agent], left])
        return np.hstack([rows, extras])

    def rewards(
        self, game_reward: float, distance: float, fuel_out: bool, time: float, share: float
    ) -> tuple:
        reward, limit, c, w = game_reward, self.rules.shaping_distance_limit, self.c, self.w
        if distance > limit:
            reward = reward + (((distance - c) * w) / c - ((limit - c) * w) / c)
        if self.rules.charge_fuel_out and fuel_out:
            steps_left = float(math.ceil((self.terminal_time - time) / self.timestep))
            reached = limit if distance > limit else distance
            coasting_step = -(((reached - c) * w) / c) + self.time_weight
            if steps_left > 0.0:
                reward = reward + steps_left * coasting_step
        if self.rules.fuel_share_weight != 0.0:
            reward = reward - self.rules.fuel_share_weight * share
        return (-reward if self.rules.zero_sum else 0.0), reward

    def play(self, actions: np.ndarray) -> tuple:
        game = self.game
        before = game.get_sat_states()["red_sat"].dv_remain
        game.act(actions)
        share = (before - game.get_sat_states()["red_sat"].dv_remain) / self.budgets[1]
        distance, fuel, captured, time = status = self.status()
        terminated, truncated = game.is_terminal(), game.is_truncated()
        game_reward = float(game.get_rewards(actions)[PURSUER.index])
        rewards = self.rewards(game_reward, distance, terminated and not captured, time, share)
        code = code_of(outcome(captured, terminated, truncated))
        return (self.observations(), rewards, terminated, truncated, code, *status)


@pytest.mark.parametrize(("rules", "weight", "observation"), VARIANTS)
def test_play_is_the_bare_game_under_the_rules(rules: str, weight: float, observation: str) -> None:
    ends: set[int] = set()
    for seed in SEEDS:
        reference = Reference(seed, rules, weight, observation)
        native = native_game(seed, rules, weight, observation)
        assert native.status() == reference.status()
        assert np.array_equal(native.observe(), reference.observations())
        actions = draws(seed, (2, 3))
        for _ in range(STEPS):
            raw = next(actions) * 0.01
            expected, played = reference.play(raw), native.play(raw)
            assert np.array_equal(played[0], expected[0])
            assert played[1:] == expected[1:]
            if played[4]:
                ends.add(played[4])
                reference.game.reset()
                native.reset()
                assert native.status() == reference.status()
                assert np.array_equal(native.observe(), reference.observations())
    assert ends == {1, 2, 3}


def opponent(observation: np.ndarray) -> np.ndarray:
    """A deterministic opponent that reads its observation: thrust along the relative position."""
    return np.clip(observation[6:9] * 1e-3, -0.002, 0.002)


@pytest.mark.parametrize(("rules", "weight", "observation"), VARIANTS)
@pytest.mark.parametrize("env_class", [PursuerEnv, EvaderEnv])
@pytest.mark.parametrize("normalized", [True, False])
def test_play_side_and_the_one_side_envs_are_play(
    rules: str, weight: float, observation: str, env_class: type, normalized: bool
) -> None:
    side = env_class.side.index
    ends: set[str] = set()
    for seed in SEEDS:
        env = env_class(
            SETTINGS,
            opponent,
            rules=rules,
            fuel_share_weight=weight,
            observation=observation,
            normalized_actions=normalized,
            normalized_observations=normalized,
        )
        env.reset(seed=seed)
        native = native_game(seed, rules, weight, observation)
        reference = native_game(seed, rules, weight, observation)
        settings = native.get_settings()
        factor = action_scale(settings, env_class.side) if normalized else 1.0
        divisor = observation_scale(settings, observation) if normalized else None
        opponent_raw = native.get_observations()[1 - side]
        actions = draws(seed, (3,))
        for _ in range(STEPS):
            drawn = next(actions)
            action = drawn.astype(np.float32) if normalized else drawn * 0.01
            pair = np.empty((2, 3))
            pair[side] = np.asarray(action, dtype=np.float64) * factor
            pair[1 - side] = opponent(opponent_raw)
            observations, rewards, terminated, truncated, code, distance, fuel, *rest = (
                reference.play(pair)
            )
            raw = observations[side]
            expected = (raw / divisor).astype(np.float32) if normalized else raw
            played = native.play_side(side, action, factor, pair[1 - side], divisor)
            assert played[0].dtype == expected.dtype
            assert np.array_equal(played[0], expected)
            assert np.array_equal(played[1], observations[1 - side, :12])
            assert played[2:] == (
                rewards[side], terminated, truncated, code, distance, fuel[side], *rest,
                rewards[1 - side],
            )  # fmt: skip
            opponent_raw = played[1]
            seen, reward, env_terminated, env_truncated, info = env.step(action)
            assert np.array_equal(seen, played[0])
            assert (reward, env_terminated, env_truncated) == (rewards[side], terminated, truncated)
            assert info == {
                "distance": distance,
                "fuel_left": fuel[side],
                "captured": rest[0],
                "time": rest[1],
                "outcome": code,
            }
            assert env.game.info(1 - side)["fuel_left"] == fuel[1 - side]
            if code:
                ends.add(OUTCOMES[info["outcome"] - 1])
                env.reset()
                native.reset()
                reference.reset()
                opponent_raw = native.get_observations()[1 - side]
    assert ends == set(OUTCOMES)


@pytest.mark.parametrize(("rules", "weight", "observation"), VARIANTS)
def test_batch_play_is_the_batch_step(rules: str, weight: float, observation: str) -> None:
    num_envs = 6
    options = {"rules": rules, "fuel_share_weight": weight, "observation": observation}
    reference = BatchEnv(num_envs, SETTINGS, seed=2, num_threads=2, **options)
    native = BatchEnv(num_envs, SETTINGS, seed=2, num_threads=2, **options)
    distances, fuel_left, times = native.status()
    assert np.array_equal(times, np.zeros(num_envs))
    assert np.array_equal(fuel_left, np.maximum(reference.get_states()["dv_remain"], 0.0))
    actions = draws(2, (num_envs, 2, 3))
    seen: set[int] = set()
    for _ in range(STEPS):
        raw = next(actions) * 0.01
        observations, rewards, terminations, truncations = reference.step(raw)
        report = native.play(raw)
        assert np.array_equal(report.observations, observations)
        assert np.array_equal(report.rewards, rewards)
        assert np.array_equal(report.terminations, terminations)
        assert np.array_equal(report.truncations, truncations)
        states = reference.get_states()
        dx, dy, dz = np.moveaxis(
            states["r_j2000"][:, PURSUER.index] - states["r_j2000"][:, EVADER.index], 1, 0
        )
        captured = ~states["is_alive"][:, EVADER.index]
        codes = [
            code_of(outcome(bool(c), bool(t), bool(u)))
            for c, t, u in zip(captured, terminations, truncations)
        ]
        assert report.outcomes.dtype == np.int8
        assert np.array_equal(report.outcomes, codes)
        assert np.array_equal(report.distances, np.sqrt((dx * dx + dy * dy) + dz * dz))
        assert np.array_equal(report.fuel_left, np.maximum(states["dv_remain"], 0.0))
        assert np.array_equal(report.times, reference.times())
        seen.update(report.outcomes.tolist())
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
    assert len(keys) == len(set(keys)) == 39
    assert keys[:7] == [
        ("random_seed", "int"),
        ("year", "int"),
        ("month", "int"),
        ("day", "int"),
        ("hour", "int"),
        ("minute", "int"),
        ("second", "float"),
    ]
    assert keys[-1] == ("reward_alpha_scale", "float")
    assert SETTING_KEYS == tuple(key for key, _ in keys)
    assert INT_KEYS == ("random_seed", "year", "month", "day", "hour", "minute")
