"""zeb.BatchEnv against single games with matching seeds, bit for bit."""

from __future__ import annotations

import threading

import numpy as np
import pytest
from conftest import new_game, sat_state

import _zeb_py
from zeb.core.batch import BatchEnv
from zeb.core.native._game import GameInterface
from zeb.core.observations import GAME_OBSERVATION, OBSERVATIONS

# Six steps per episode, and a pursuer budget that full thrust spends in five steps: episodes
# end by truncation or by the pursuer running out of fuel, so autoresets come quickly.
SHORT = {"terminal_time": 60.0, "dv_init_red": 0.05}
SEED = 7
STATE_KEYS = ("r_j2000", "v_j2000", "dv_remain", "is_alive")
# A satellite 0.1 m from the Earth's centre on which the Kepler solver does not converge
# within one time step of 10 s.
DIVERGING_R = [-9.713115054032123e-05, 2.1684628704916444e-05, -3.9268383614575846e-05]
DIVERGING_V = [1.897490440835785, -0.6983027585366416, 1.9460844662938037]


def bits(array: np.ndarray) -> bytes:
    return np.ascontiguousarray(array).tobytes()


def observed_game(seed: int, settings: dict[str, float], observation: str) -> GameInterface:
    """A started single game of the zeb package, with random_seed ``seed``, observed as asked."""
    game = GameInterface()
    game.setInt("random_seed", seed)
    for key, value in settings.items():
        game.setFloat(key, value)
    game.init()
    game.set_observation(observation)
    return game


class SingleGames:
    """N single games driven the way the batch drives its games, next-step autoreset included.

    The bare games of the low-level module for the game's observation; for another kind, the
    zeb package's single games observed as that kind.
    """

    def __init__(
        self,
        num_envs: int,
        settings: dict[str, float],
        seed: int = SEED,
        observation: str = GAME_OBSERVATION,
    ) -> None:
        if observation == GAME_OBSERVATION:
            self.games = [new_game(seed + i, settings) for i in range(num_envs)]
            self.observe = _zeb_py.ZEBInterface.get_observations
        else:
            self.games = [observed_game(seed + i, settings, observation) for i in range(num_envs)]
            self.observe = GameInterface.observe
        self.pending = [False] * num_envs

    def reset(self) -> np.ndarray:
        self.pending = [False] * len(self.games)
        for game in self.games:
            game.reset()
        return np.stack([self.observe(game) for game in self.games])

    def step(self, actions: np.ndarray) -> tuple[np.ndarray, ...]:
        rows = []
        for i, game in enumerate(self.games):
            if self.pending[i]:
                game.reset()
                self.pending[i] = False
                rows.append((self.observe(game), np.zeros(2), False, False))
                continue
            game.act(actions[i])
            row = (self.observe(game), game.get_rewards(actions[i]))
            row += (game.is_terminal(), game.is_truncated())
            self.pending[i] = row[2] or row[3]
            rows.append(row)
        return tuple(np.array(column) for column in zip(*rows))

    def states(self) -> dict[str, np.ndarray]:
        records = [game.get_sat_states() for game in self.games]
        return {
            key: np.array(
                [[getattr(r[name], key) for name in ("blue_sat", "red_sat")] for r in records]
            )
            for key in STATE_KEYS
        }


def random_actions(rng: np.random.Generator, num_envs: int) -> np.ndarray:
    """Up to twice the per-step maximum per component: limited impulses and spent budgets."""
    return rng.uniform(-0.02, 0.02, size=(num_envs, 2, 3))


def assert_same_step(got: tuple[np.ndarray, ...], expected: tuple[np.ndarray, ...]) -> None:
    observations, rewards, terminations, truncations = got
    assert observations.shape == expected[0].shape and observations.dtype == np.float64
    assert rewards.shape == expected[1].shape and rewards.dtype == np.float64
    assert terminations.dtype == np.bool_ and truncations.dtype == np.bool_
    for a, b in zip(got, expected):
        assert bits(a) == bits(b.astype(a.dtype))


def assert_same_states(got: dict[str, np.ndarray], expected: dict[str, np.ndarray]) -> None:
    assert set(got) == set(STATE_KEYS)
    for key in STATE_KEYS:
        assert got[key].shape == expected[key].shape, key
        assert bits(got[key]) == bits(expected[key].astype(got[key].dtype)), key


@pytest.mark.parametrize("observation", OBSERVATIONS)
def test_whole_episodes_with_autoresets_match_single_games(observation: str) -> None:
    num_envs = 5
    batch = BatchEnv(num_envs, settings=SHORT, seed=SEED, num_threads=2, observation=observation)
    singles = SingleGames(num_envs, SHORT, observation=observation)
    assert bits(batch.reset()) == bits(singles.reset())
    rng = np.random.default_rng(0)
    ended = {"terminated": 0, "truncated": 0}
    for _ in range(40):
        actions = random_actions(rng, num_envs)
        got = batch.step(actions)
        assert_same_step(got, singles.step(actions))
        ended["terminated"] += int(got[2].sum())
        ended["truncated"] += int(got[3].sum())
    assert_same_states(batch.get_states(), singles.states())
    assert ended["terminated"] > 0 and ended["truncated"] > 0  # both paths were exercised


def test_the_autoreset_step_ignores_actions_and_reports_the_new_episode() -> None:
    batch = BatchEnv(2, settings={"terminal_time": 20.0}, seed=SEED, num_threads=1)
    batch.reset()
    zero = np.zeros((2, 2, 3))
    batch.step(zero)
    _, _, terminated, truncated = batch.step(zero)
    assert truncated.all() and not terminated.any()
    huge = np.full((2, 2, 3), 1e3)
    observations, rewards, terminated, truncated = batch.step(huge)
    assert not terminated.any() and not truncated.any()
    assert bits(rewards) == bits(np.zeros((2, 2)))
    assert bits(observations) == bits(batch.observations())
    states = batch.get_states()
    assert (states["dv_remain"] == np.float32(0.2)).all()  # fresh budgets, actions unused


@pytest.mark.parametrize("num_envs", [1, 7])
def test_results_do_not_depend_on_the_number_of_threads(num_envs: int) -> None:
    batches = [BatchEnv(num_envs, SHORT, seed=-3, num_threads=t) for t in (1, 2, 3, 8)]
    first = [bits(b.reset()) for b in batches]
    assert first.count(first[0]) == len(first)
    rng = np.random.default_rng(1)
    for _ in range(25):
        actions = random_actions(rng, num_envs)
        results = [b"".join(bits(a) for a in b.step(actions)) for b in batches]
        assert results.count(results[0]) == len(results)


def test_construction_matches_init_and_reset_draws_a_new_state() -> None:
    batch = BatchEnv(3, seed=100)
    singles = SingleGames(3, {}, seed=100)
    assert_same_states(batch.get_states(), singles.states())  # init() reset once
    batch.reset()
    singles.reset()
    assert_same_states(batch.get_states(), singles.states())


def test_default_seed_is_the_random_seed_setting() -> None:
    assert BatchEnv(1, num_threads=1).seed == 42
    batch = BatchEnv(2, settings={"random_seed": 9}, num_threads=1)
    assert batch.seed == 9
    assert_same_states(batch.get_states(), SingleGames(2, {}, seed=9).states())
    assert BatchEnv(1, settings={"random_seed": 9}, seed=5, num_threads=1).seed == 5


def test_seeds_wrap_around_32_bits() -> None:
    batch = BatchEnv(2, seed=2**31 - 1, num_threads=1)
    wrapped = new_game(-(2**31), {})
    assert bits(batch.get_states(1)["r_j2000"]) == bits(
        np.array([wrapped.get_sat_states()[n].r_j2000 for n in ("blue_sat", "red_sat")])
    )


def test_reset_clears_pending_autoresets() -> None:
    batch = BatchEnv(3, settings={"terminal_time": 10.0}, seed=SEED, num_threads=2)
    singles = SingleGames(3, {"terminal_time": 10.0})
    batch.reset()
    singles.reset()
    actions = np.full((3, 2, 3), 0.003)
    assert_same_step(batch.step(actions), singles.step(actions))  # every game truncated
    assert bits(batch.reset()) == bits(singles.reset())
    got = batch.step(actions)
    assert_same_step(got, singles.step(actions))
    assert got[3].all()  # a real step again, not an autoreset


def test_states_of_all_games_and_of_one_game() -> None:
    batch = BatchEnv(4, settings=SHORT, seed=SEED, num_threads=2)
    singles = SingleGames(4, SHORT)
    batch.reset()
    singles.reset()
    actions = random_actions(np.random.default_rng(2), 4)
    batch.step(actions)
    singles.step(actions)
    everything = batch.get_states()
    assert_same_states(everything, singles.states())
    assert everything["r_j2000"].shape == (4, 2, 3) and everything["is_alive"].dtype == np.bool_
    for index in (2, -2):
        one = batch.get_states(index)
        assert_same_states(one, {key: everything[key][2] for key in STATE_KEYS})


def test_setting_one_game_is_reset_with_states() -> None:
    batch = BatchEnv(3, settings=SHORT, seed=SEED, num_threads=2)
    singles = SingleGames(3, SHORT)
    batch.reset()
    singles.reset()
    donor = new_game(999, {})
    donor.act(np.array([[0.0, 0.01, 0.0], [0.004, 0.0, 0.0]]))
    records = donor.get_sat_states()
    records["red_sat"].is_alive = False
    new = {
        key: np.array([getattr(records[n], key) for n in ("blue_sat", "red_sat")])
        for key in STATE_KEYS
    }
    batch.set_states(new, index=1)
    singles.games[1].reset_with_states(records)
    assert bits(batch.observations()) == bits(
        np.stack([g.get_observations() for g in singles.games])
    )
    assert_same_states(batch.get_states(), singles.states())
    actions = random_actions(np.random.default_rng(3), 3)
    got = batch.step(actions)
    assert_same_step(got, singles.step(actions))
    assert got[2][1]  # the pursuer given is_alive False ends its episode


def test_setting_states_drops_a_pending_autoreset() -> None:
    batch = BatchEnv(2, settings={"terminal_time": 10.0}, seed=SEED, num_threads=1)
    batch.reset()
    zero = np.zeros((2, 2, 3))
    assert batch.step(zero)[3].all()  # both games wait for an autoreset
    batch.set_states(batch.get_states())
    singles = SingleGames(2, {"terminal_time": 10.0})
    singles.reset()
    singles.step(zero)
    for game in singles.games:
        game.reset_with_states(game.get_sat_states())
    singles.pending = [False, False]
    assert_same_step(batch.step(zero), singles.step(zero))  # stepped, not reset


def test_a_failing_game_does_not_stop_the_others() -> None:
    diverging = {
        "r_j2000": np.array([DIVERGING_R, [42164.0, 0.0, 0.0]]),
        "v_j2000": np.array([DIVERGING_V, [0.0, 3.07, 0.0]]),
        "dv_remain": np.array([0.0, 0.0]),
        "is_alive": np.array([True, True]),
    }
    reference = new_game(SEED + 2, {})
    reference.reset_with_states(
        {name: _state(diverging, agent) for agent, name in enumerate(("blue_sat", "red_sat"))}
    )
    with pytest.raises(RuntimeError) as single_failure:
        reference.act(np.zeros((2, 3)))
    outcomes = []
    for threads in (1, 2):
        batch = BatchEnv(5, seed=SEED, num_threads=threads)
        batch.reset()
        batch.set_states(diverging, index=2)
        batch.set_states(diverging, index=4)
        with pytest.raises(RuntimeError) as failure:
            batch.step(np.zeros((5, 2, 3)))
        assert str(failure.value) == str(single_failure.value)
        outcomes.append(batch.get_states())
    assert_same_states(outcomes[1], outcomes[0])
    moved = SingleGames(5, {})
    moved.reset()
    moved.step(np.zeros((5, 2, 3)))
    for game in (0, 1, 3):  # the games that do converge have stepped
        assert bits(outcomes[0]["r_j2000"][game]) == bits(moved.states()["r_j2000"][game])


def _state(arrays: dict[str, np.ndarray], agent: int) -> _zeb_py.SatState:
    return sat_state(
        arrays["r_j2000"][agent],
        arrays["v_j2000"][agent],
        float(arrays["dv_remain"][agent]),
        bool(arrays["is_alive"][agent]),
    )


def test_other_numeric_dtypes_are_converted() -> None:
    actions = np.random.default_rng(4).uniform(-0.02, 0.02, size=(3, 2, 3)).astype(np.float32)
    a = BatchEnv(3, seed=SEED, num_threads=1)
    b = BatchEnv(3, seed=SEED, num_threads=1)
    a.reset()
    b.reset()
    strided = np.zeros((3, 2, 6))
    strided[:, :, ::2] = actions
    for got, expected in (
        (a.step(actions), b.step(actions.astype(np.float64))),
        (a.step(strided[:, :, ::2]), b.step(actions.astype(np.float64))),
    ):
        assert_same_step(got, expected)


STEP_ERRORS = [
    ([[[0.0] * 3] * 2] * 4, TypeError, None),
    (np.zeros((4, 3)), ValueError, "actions must have shape (N, 2, 3) = (4, 2, 3), got (4, 3)"),
    (
        np.zeros((5, 2, 3)),
        ValueError,
        "actions must have shape (N, 2, 3) = (4, 2, 3), got (5, 2, 3)",
    ),
    (
        np.zeros((4, 3, 3)),
        ValueError,
        "actions must have shape (N, 2, 3) = (4, 2, 3), got (4, 3, 3)",
    ),
    (np.zeros((4, 2, 3, 1)), ValueError, None),
    (np.zeros(0), ValueError, "actions must have shape (N, 2, 3) = (4, 2, 3), got (0,)"),
    (np.array(["a"] * 24).reshape(4, 2, 3), TypeError, None),
    (
        np.where(np.arange(24).reshape(4, 2, 3) == 14, np.nan, 0.0),
        ValueError,
        "game 2: actions must be finite "
        "(got a NaN, an infinity or a delta-v whose length overflows)",
    ),
]


@pytest.mark.parametrize("actions, error, message", STEP_ERRORS)
def test_bad_actions_are_refused_before_anything_moves(actions, error, message) -> None:
    batch = BatchEnv(4, seed=SEED, num_threads=2)
    twin = BatchEnv(4, seed=SEED, num_threads=2)
    batch.reset()
    twin.reset()
    with pytest.raises(error) as failure:
        batch.step(actions)
    if message is not None:
        assert str(failure.value) == message
    zero = np.zeros((4, 2, 3))
    assert_same_step(batch.step(zero), twin.step(zero))


CONSTRUCTION_ERRORS = [
    ({"num_envs": 0}, ValueError, "num_envs must be at least 1, got 0"),
    ({"num_envs": 2.0}, TypeError, "num_envs must be an integer, got float"),
    ({"num_envs": 1, "num_threads": 0}, ValueError, "num_threads must be at least 1, got 0"),
    ({"num_envs": 1, "seed": True}, TypeError, "seed must be an integer, not a bool"),
    ({"num_envs": 1, "seed": 2**31}, ValueError, "seed must fit in 32 bits, got 2147483648"),
    ({"num_envs": 1, "settings": {"no_such_key": 1}}, ValueError, None),
    (
        {"num_envs": 1, "settings": {"month": 13}},
        ValueError,
        "ZEBEnvironment: month must be in [1, 12]",
    ),
]


@pytest.mark.parametrize("arguments, error, message", CONSTRUCTION_ERRORS)
def test_bad_construction_arguments(arguments, error, message) -> None:
    with pytest.raises(error) as failure:
        BatchEnv(**arguments)
    if message is not None:
        assert str(failure.value) == message


def test_invalid_settings_raise_the_validation_message_of_init() -> None:
    game = _zeb_py.ZEBInterface()
    game.setFloat("capture_distance", -1.0)
    with pytest.raises(ValueError) as single_failure:
        game.init()
    with pytest.raises(ValueError) as failure:
        BatchEnv(2, settings={"capture_distance": -1.0})
    assert str(failure.value) == str(single_failure.value)


def _states_for(num: int | None) -> dict[str, np.ndarray]:
    lead = () if num is None else (num,)
    return {
        "r_j2000": np.full(lead + (2, 3), 7000.0),
        "v_j2000": np.full(lead + (2, 3), 1.0),
        "dv_remain": np.zeros(lead + (2,)),
        "is_alive": np.ones(lead + (2,), dtype=bool),
    }


STATE_ERRORS = [
    (
        None,
        {"r_j2000": np.zeros((3, 2, 3))},
        ValueError,
        "r_j2000 must have shape (N, 2, 3) = (4, 2, 3), got (3, 2, 3)",
    ),
    (1, {"dv_remain": np.zeros((4, 2))}, ValueError, "dv_remain must have shape (2,), got (4, 2)"),
    (
        1,
        {"is_alive": np.ones(3, dtype=bool)},
        ValueError,
        "is_alive must have shape (2,), got (3,)",
    ),
    (1, {"v_j2000": [[0.0] * 3] * 2}, TypeError, None),
    (4, {}, IndexError, "game index 4 is out of range for 4 games"),
    (-5, {}, IndexError, "game index -5 is out of range for 4 games"),
    (None, {"extra": np.zeros(1)}, ValueError, None),
]


@pytest.mark.parametrize("index, change, error, message", STATE_ERRORS)
def test_bad_states_are_refused_before_anything_changes(index, change, error, message) -> None:
    batch = BatchEnv(4, seed=SEED, num_threads=1)
    before = batch.get_states()
    states = _states_for(4 if index is None else None) | change
    with pytest.raises(error) as failure:
        batch.set_states(states, index=index)
    if message is not None:
        assert str(failure.value) == message
    assert_same_states(batch.get_states(), before)


def test_missing_state_key_and_bad_index_for_reading() -> None:
    batch = BatchEnv(2, num_threads=1)
    states = _states_for(None)
    del states["dv_remain"]
    with pytest.raises(ValueError, match="missing \\['dv_remain'\\]"):
        batch.set_states(states)
    with pytest.raises(IndexError, match="game index 2 is out of range for 2 games"):
        batch.get_states(2)
    with pytest.raises(TypeError):
        batch.get_states(1.0)  # type: ignore[arg-type]


def test_batches_step_concurrently_from_python_threads() -> None:
    """Steps release the GIL: two threads stepping their own batches give the serial results."""
    actions = random_actions(np.random.default_rng(5), 64)
    expected = []
    for seed in (1, 2):
        batch = BatchEnv(64, SHORT, seed=seed, num_threads=1)
        batch.reset()
        expected.append([bits(batch.step(actions)[0]) for _ in range(20)])
    results: list[list[bytes]] = [[], []]

    def run(slot: int) -> None:
        batch = BatchEnv(64, SHORT, seed=slot + 1, num_threads=2)
        batch.reset()
        results[slot] = [bits(batch.step(actions)[0]) for _ in range(20)]

    threads = [threading.Thread(target=run, args=(slot,)) for slot in (0, 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == expected
