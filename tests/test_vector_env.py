"""zeb.PursuerVectorEnv and zeb.EvaderVectorEnv: Gymnasium's vector API, its three autoreset
modes, and equality with a SyncVectorEnv over the single-game environment of the same side."""

from __future__ import annotations

import gymnasium
import numpy as np
import pytest
from gymnasium.utils.env_checker import data_equivalence
from gymnasium.vector import AutoresetMode, SyncVectorEnv

from zeb import EvaderEnv, EvaderVectorEnv, PursuerEnv, PursuerVectorEnv, PursuitEvasionEnv

# Six steps per episode and a pursuer budget spent in five full-thrust steps.
SHORT = {"terminal_time": 60.0, "dv_init_red": 0.05}
N = 4


def bits_equal(a: np.ndarray, b: np.ndarray) -> bool:
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def assert_same(got: object, expected: object) -> None:
    """Equal values, dtypes and shapes, and float arrays equal bit for bit."""
    assert type(got) is type(expected)
    if isinstance(expected, np.ndarray) and expected.dtype == object:
        assert got.dtype == object and got.shape == expected.shape  # type: ignore[attr-defined]
        for a, b in zip(got, expected):  # type: ignore[call-overload]
            assert_same(a, b)
    elif isinstance(expected, dict):
        assert set(got) == set(expected)  # type: ignore[arg-type]
        for key in expected:
            assert_same(got[key], expected[key])  # type: ignore[index]
    elif isinstance(expected, tuple):
        for a, b in zip(got, expected):  # type: ignore[call-overload]
            assert_same(a, b)
    elif isinstance(expected, np.ndarray):
        assert bits_equal(got, expected)  # type: ignore[arg-type]
    else:
        assert got == expected


def away_from_opponent(observations: np.ndarray) -> np.ndarray:
    """An evader working element by element, so that it gives the same bits on one row or many."""
    return -0.004 * np.sign(observations[..., 6:9])


SIDES = {
    "pursuer": (PursuerEnv, PursuerVectorEnv, "evader"),
    "evader": (EvaderEnv, EvaderVectorEnv, "pursuer"),
}


@pytest.mark.parametrize(
    ("side", "options"),
    [
        ("pursuer", {}),
        (
            "pursuer",
            {"rules": "game", "normalized_actions": False, "normalized_observations": False},
        ),
        ("pursuer", {"evader": away_from_opponent}),
        ("pursuer", {"text_outcome": True}),
        ("evader", {}),
        ("evader", {"rules": "game", "settings": {"dv_init_red": 0.3}}),
    ],
    ids=["normalised", "raw-game", "evader", "text-outcome", "evader-side", "evader-side-game"],
)
@pytest.mark.parametrize("mode", list(AutoresetMode), ids=lambda mode: mode.value)
def test_replays_sync_vector_env_over_the_single_env(side: str, options: dict, mode) -> None:
    single_class, vector_class, _ = SIDES[side]
    options = dict(options)
    settings = {**SHORT, **options.pop("settings", {})}
    expected_env = SyncVectorEnv(
        [lambda: single_class(settings, **options) for _ in range(N)], autoreset_mode=mode
    )
    env = vector_class(N, settings, num_threads=2, autoreset_mode=mode, **options)
    assert env.autoreset_mode == env.metadata["autoreset_mode"] == mode
    assert env.single_observation_space == expected_env.single_observation_space
    assert env.single_action_space == expected_env.single_action_space
    assert env.observation_space == expected_env.observation_space
    assert env.action_space == expected_env.action_space
    assert_same(env.reset(seed=11), expected_env.reset(seed=11))
    env.action_space.seed(3)
    ended = 0
    for _ in range(30):
        actions = env.action_space.sample()
        got = env.step(actions)
        assert_same(got, expected_env.step(actions))
        done = got[2] | got[3]
        ended += int(done.sum())
        if mode == AutoresetMode.DISABLED and done.any():
            with pytest.raises(ValueError, match="^games .* ended: reset them with reset"):
                env.step(actions)
            # The games that ended start their next episodes; the others go on.
            reset = {"reset_mask": done}
            assert_same(env.reset(options=dict(reset)), expected_env.reset(options=dict(reset)))
    assert ended > N  # several autoresets happened
    assert_same(env.reset(), expected_env.reset())  # the next episodes of the same seeds


def test_the_vector_env_draws_its_first_game_and_refuses_unknown_options() -> None:
    env = gymnasium.make_vec("zeb/Pursuer-v0", 2, render_mode="rgb_array")
    assert env.render_mode == "rgb_array"
    env.reset(seed=0)
    for _ in range(3):
        env.step(np.zeros((2, 3), dtype=np.float32))
    frame = env.render()
    assert frame.dtype == np.uint8 and frame.ndim == 3 and frame.shape[2] == 3
    with pytest.raises(ValueError, match="^unknown render_mode 'human'"):
        PursuerVectorEnv(2, render_mode="human")
    with pytest.raises(ValueError, match="^'Sometimes' is not a valid AutoresetMode"):
        PursuerVectorEnv(2, autoreset_mode="Sometimes")


@pytest.mark.parametrize(
    ("make", "owner"),
    [
        (lambda **kw: gymnasium.make_vec("zeb/Pursuer-v0", 2, **kw), "PursuerVectorEnv"),
        (lambda **kw: EvaderVectorEnv(2, **kw), "EvaderVectorEnv"),
        (lambda **kw: gymnasium.make("zeb/Evader-v0", **kw), "EvaderEnv"),
        (lambda **kw: PursuitEvasionEnv(**kw), "PursuitEvasionEnv"),
    ],
)
def test_an_unknown_option_is_refused_in_one_line_naming_the_options(make, owner) -> None:
    with pytest.raises(TypeError) as refused:
        make(colour="red")
    message = str(refused.value)
    expected = f"{owner} got an unexpected keyword argument 'colour'; its options are "
    assert message.startswith(expected)
    assert "\n" not in message and "scenario, text_outcome" in message


def test_without_a_seed_game_i_uses_random_seed_plus_i() -> None:
    env = PursuerVectorEnv(3, {"random_seed": 20}, num_threads=1)
    observations, _ = env.reset()
    for i in range(3):
        single = PursuerEnv({"random_seed": 20 + i})
        assert bits_equal(observations[i], single.reset()[0])


def test_checks_of_the_vector_api() -> None:
    env = PursuerVectorEnv(N, SHORT, num_threads=2)
    assert env.metadata["autoreset_mode"] == AutoresetMode.NEXT_STEP
    assert env.num_envs == N
    observations, infos = env.reset(seed=0)
    assert env.observation_space.contains(observations)
    again, _ = env.reset(seed=0)
    assert data_equivalence(observations, again)  # reset with a seed is deterministic
    other, _ = env.reset(seed=1)
    assert not data_equivalence(observations, other)
    env.reset(seed=0)
    env.action_space.seed(0)
    trajectory = [env.step(env.action_space.sample()) for _ in range(8)]
    for step in trajectory:
        observations, rewards, terminations, truncations, infos = step
        assert env.observation_space.contains(observations)
        assert rewards.shape == (N,) and rewards.dtype == np.float64
        assert terminations.dtype == truncations.dtype == np.bool_
        keys = {"distance", "fuel_left", "captured", "time", "outcome"}
        assert set(infos) == keys | {f"_{key}" for key in keys}
        np.testing.assert_array_equal(infos["outcome"] != 0, terminations | truncations)
    # Returned arrays are new each step, not views of one buffer that the next step overwrites.
    assert not np.shares_memory(trajectory[0][0], trajectory[1][0])
    env.reset(seed=0)
    env.action_space.seed(0)
    for expected in trajectory:  # stepping is deterministic
        assert data_equivalence(env.step(env.action_space.sample()), expected)
    env.close()
    assert env.closed


def test_next_step_autoreset() -> None:
    env = PursuerVectorEnv(2, {"terminal_time": 20.0}, num_threads=1)
    first, _ = env.reset(seed=4)
    push = np.ones((2, 3), dtype=np.float32)
    env.step(push)
    _, rewards, terminations, truncations, infos = env.step(push)
    assert truncations.all() and not terminations.any()
    assert (rewards != 0).all() and (infos["time"] == 20.0).all()
    observations, rewards, terminations, truncations, infos = env.step(push)
    assert (rewards == 0).all() and not (terminations | truncations).any()
    assert (infos["time"] == 0.0).all()
    assert (infos["fuel_left"] == np.float32(0.2)).all()  # the push was not applied
    single = PursuerEnv({"terminal_time": 20.0})
    single.reset(seed=4)
    assert bits_equal(observations[0], single.reset()[0])  # the next episode of game 0
    assert not bits_equal(observations, first)


def test_gymnasium_vector_wrappers_see_the_episodes() -> None:
    env = gymnasium.wrappers.vector.RecordEpisodeStatistics(
        PursuerVectorEnv(2, {"terminal_time": 30.0}, num_threads=1)
    )
    env.reset(seed=0)
    total = np.zeros(2)
    for _ in range(3):
        _, rewards, _, truncations, infos = env.step(np.zeros((2, 3), dtype=np.float32))
        total += rewards
    assert truncations.all()
    assert np.allclose(infos["episode"]["r"], total) and (infos["episode"]["l"] == 3).all()


def test_evader_policy_gets_the_evader_observations_and_is_reset() -> None:
    seen = []

    class Recorder:
        def __call__(self, observations: np.ndarray) -> np.ndarray:
            seen.append(observations.copy())
            return np.zeros((N, 3))

        def reset(self, seed: int | None = None) -> None:
            seen.append(seed)

    env = PursuerVectorEnv(N, evader=Recorder(), num_threads=1)
    env.reset(seed=9)
    raw = env.batch.observations()
    env.step(np.zeros((N, 3), dtype=np.float32))
    assert seen[0] == 9
    assert bits_equal(seen[1], raw[:, 0])


@pytest.mark.parametrize(
    "actions, evader, message",
    [
        (np.zeros((N, 2)), None, "actions must have shape (N, 3) = (4, 3), got (4, 2)"),
        (np.zeros(3), None, "actions must have shape (N, 3) = (4, 3), got (3,)"),
        (
            np.zeros((N, 3)),
            lambda observations: np.zeros(3),
            "the evader's actions must have shape (N, 3) = (4, 3), got (3,)",
        ),
    ],
)
def test_bad_actions_are_refused_before_anything_moves(actions, evader, message) -> None:
    env = PursuerVectorEnv(N, evader=evader, num_threads=1)
    env.reset(seed=0)
    before = env.batch.get_states()
    with pytest.raises(ValueError) as failure:
        env.step(actions)
    assert str(failure.value) == message
    after = env.batch.get_states()
    assert all(bits_equal(after[key], before[key]) for key in before)


def test_without_any_seed_two_vector_envs_play_different_games() -> None:
    first, _ = PursuerVectorEnv(2, num_threads=1).reset()
    second, _ = PursuerVectorEnv(2, num_threads=1).reset()
    assert not bits_equal(first, second)


def test_step_before_reset_is_refused() -> None:
    with pytest.raises(RuntimeError, match="call reset"):
        EvaderVectorEnv(2, num_threads=1).step(np.zeros((2, 3)))


@pytest.mark.parametrize(
    ("env_id", "cls", "opponent"),
    [
        ("zeb/Pursuer-v0", PursuerVectorEnv, {"evader": "flee"}),
        ("zeb/Evader-v0", EvaderVectorEnv, {"pursuer": "intercept"}),
    ],
)
def test_make_vec_builds_the_batched_env(env_id, cls, opponent) -> None:
    made = gymnasium.make_vec(env_id, 3, settings={"capture_distance": 3.0}, **opponent)
    direct = cls(3, {"capture_distance": 3.0}, *opponent.values())
    assert type(made) is cls and made.num_envs == 3
    first, _ = made.reset(seed=7)
    assert np.array_equal(first, direct.reset(seed=7)[0])
    actions = np.full((3, 3), 0.5, dtype=np.float32)
    assert np.array_equal(made.step(actions)[0], direct.step(actions)[0])
