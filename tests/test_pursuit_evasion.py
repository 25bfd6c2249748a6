"""zeb.PursuitEvasionEnv: the PettingZoo API, seeding against the raw game, scaling, infos, ends."""

import numpy as np
import pytest
from pettingzoo.test import parallel_api_test, parallel_seed_test

import _zeb_py
import zeb.core.game
from zeb import PursuitEvasionEnv
from zeb.core.rules import outcome_code
from zeb.core.scales import observation_scale
from zeb.policies import make_policy

AGENTS = ("blue_sat", "red_sat")


def raw_env(settings=None, **options):
    return PursuitEvasionEnv(
        settings, normalized_actions=False, normalized_observations=False, **options
    )


def play(env, seed, policy_seed=3):
    """Play one episode with the closing pursuer against a random evader; every step's output."""
    settings = env.game.settings
    policies = {
        "blue_sat": make_policy("random", "blue_sat", settings, seed=policy_seed),
        "red_sat": make_policy("closing", "red_sat", settings),
    }
    observations, infos = env.reset(seed=seed)
    steps = [(observations, infos)]
    while env.agents:
        actions = {agent: policies[agent](observations[agent]) for agent in env.agents}
        observations, *rest = env.step(actions)
        steps.append((observations, *rest))
    return steps


@pytest.mark.parametrize("rules", ["game", "zero_sum"])
@pytest.mark.parametrize("normalized", [True, False])
def test_parallel_api(normalized, rules):
    env = PursuitEvasionEnv(
        rules=rules, normalized_actions=normalized, normalized_observations=normalized
    )
    parallel_api_test(env, num_cycles=400)
    for agent in AGENTS:
        assert env.observation_space(agent) is env.observation_space(agent)
        assert env.action_space(agent) is env.action_space(agent)


def test_parallel_seed():
    parallel_seed_test(PursuitEvasionEnv)


def test_whole_episode_is_reproducible_from_its_seed():
    first, second = play(raw_env(), seed=11), play(raw_env(), seed=11)
    assert len(first) == len(second) > 2
    for step_a, step_b in zip(first, second):
        for part_a, part_b in zip(step_a, step_b):
            for agent in AGENTS:
                np.testing.assert_array_equal(part_a[agent], part_b[agent])
    assert play(raw_env(), seed=12)[0][0]["red_sat"][0] != first[0][0]["red_sat"][0]


def test_episodes_follow_the_raw_games_seed_sequence():
    env = raw_env({"random_seed": 5})
    game = _zeb_py.ZEBInterface()
    game.setInt("random_seed", 5)
    game.init()
    # The first reset plays the episode that init() drew, the next ones continue the sequence.
    for episode in range(3):
        if episode:
            game.reset()
        observations, _ = env.reset()
        expected = game.get_observations()
        for i, agent in enumerate(AGENTS):
            np.testing.assert_array_equal(observations[agent], expected[i])
    # A seed rebuilds the game: the same as a fresh game with that random_seed.
    game.setInt("random_seed", 9)
    game.init()
    observations, _ = env.reset(seed=9)
    np.testing.assert_array_equal(observations["red_sat"], game.get_observations()[1])
    assert env.game.settings.get_int("random_seed") == 9


def test_seeds_beyond_32_bits_wrap():
    env = raw_env()
    wrapped, _ = env.reset(seed=2**32 + 9)
    plain, _ = env.reset(seed=9)
    np.testing.assert_array_equal(wrapped["red_sat"], plain["red_sat"])
    high, _ = env.reset(seed=2**32 - 1)
    assert env.game.settings.get_int("random_seed") == -1


def test_normalised_actions_and_observations_scale_the_raw_game():
    normalised, raw = PursuitEvasionEnv(), raw_env()
    scale = observation_scale(raw.game.settings)
    max_dv = raw.game.settings.get_float("dv_max_per_step_red")
    normalised.reset(seed=4)
    raw.reset(seed=4)
    action = np.array([0.25, -0.5, 0.125], dtype=np.float32)
    obs_n, reward_n, *_ = normalised.step({"blue_sat": np.zeros(3), "red_sat": action})
    obs_r, reward_r, *_ = raw.step({"blue_sat": np.zeros(3), "red_sat": action * max_dv})
    assert reward_n == reward_r
    for agent in AGENTS:
        assert obs_n[agent].dtype == np.float32 and obs_r[agent].dtype == np.float64
        np.testing.assert_array_equal(obs_n[agent], (obs_r[agent] / scale).astype(np.float32))
    fuel = normalised.game.info(1)["fuel_left"]
    spent = np.linalg.norm(action.astype(np.float64) * max_dv)
    assert fuel == pytest.approx(raw.game.settings.get_float("dv_init_red") - spent, abs=1e-15)


def test_infos_and_the_end_of_a_captured_episode():
    env = raw_env()
    steps = play(env, seed=1)
    _, first_infos = steps[0]
    assert first_infos["red_sat"] == {
        "distance": pytest.approx(np.linalg.norm(steps[0][0]["red_sat"][6:9]), rel=1e-12),
        "fuel_left": pytest.approx(0.2),
        "captured": False,
        "time": 0.0,
        "outcome": 0,
    }
    observations, rewards, terminations, truncations, infos = steps[-1]
    assert env.agents == []
    assert terminations == {"blue_sat": True, "red_sat": True}
    assert truncations == {"blue_sat": False, "red_sat": False}
    assert rewards["red_sat"] > 0.0  # the capture bonus
    assert rewards["blue_sat"] == -rewards["red_sat"]  # zero-sum by default
    assert infos["red_sat"]["captured"] and infos["blue_sat"]["captured"]
    assert infos["red_sat"]["outcome"] == infos["blue_sat"]["outcome"] == outcome_code("capture")
    assert all(infos["red_sat"]["outcome"] == 0 for *_, infos in steps[:-1])
    # The same keys on every step, numbers only: what clients such as TorchRL batch.
    assert {tuple(infos["red_sat"]) for *_, infos in steps} == {tuple(first_infos["red_sat"])}
    assert infos["red_sat"]["distance"] < env.game.capture_distance
    assert infos["red_sat"]["time"] == 10.0 * (len(steps) - 1)
    assert infos["red_sat"]["fuel_left"] < 0.2 and infos["blue_sat"]["fuel_left"] < 0.2
    with pytest.raises(RuntimeError, match="no episode running"):
        env.step({agent: np.zeros(3) for agent in AGENTS})


def test_text_outcome_names_the_end_on_the_last_step_only():
    steps = play(raw_env(text_outcome=True), seed=1)
    assert all("outcome" not in infos["red_sat"] for *_, infos in steps[:-1])
    *_, infos = steps[-1]
    assert infos["red_sat"]["outcome"] == infos["blue_sat"]["outcome"] == "capture"


def test_truncation_ends_the_episode_for_both_agents():
    env = raw_env({"terminal_time": 50.0})
    env.reset()
    for _ in range(5):
        _, _, terminations, truncations, infos = env.step({a: np.zeros(3) for a in env.agents})
    assert truncations == {"blue_sat": True, "red_sat": True}
    assert terminations == {"blue_sat": False, "red_sat": False}
    assert env.agents == [] and infos["blue_sat"]["time"] == 50.0


def test_step_before_reset_is_refused():
    with pytest.raises(RuntimeError, match="call reset"):
        PursuitEvasionEnv().step({agent: np.zeros(3) for agent in AGENTS})


@pytest.mark.parametrize(
    ("settings", "error", "message"),
    [
        ({"no_such_key": 1.0}, ValueError, "unknown setting 'no_such_key'"),
        ({"capture_distance": "far"}, TypeError, "capture_distance"),
        ({"random_seed": 1.5}, TypeError, "random_seed"),
        ({"timestep": float("nan")}, ValueError, "setting 'timestep' must be finite, got nan"),
        ({"sma_base": float("inf")}, ValueError, "setting 'sma_base' must be finite, got inf"),
        ({"reward_time_weight": "-inf"}, ValueError, "'reward_time_weight' must be finite"),
        # 1e39 is finite as a double but inf in single precision.
        ({"sma_base": 1e39}, ValueError, "'sma_base' must be finite in single precision"),
    ],
)
def test_bad_settings_raise_before_the_game_is_built(monkeypatch, settings, error, message):
    built = []

    class RecordingInterface(zeb.core.game.GameInterface):
        def init(self):
            built.append(self)
            super().init()

    monkeypatch.setattr(zeb.core.game, "GameInterface", RecordingInterface)
    with pytest.raises(error, match=message):
        PursuitEvasionEnv(settings)
    assert built == []


def test_settings_the_game_refuses_raise_at_construction():
    with pytest.raises(ValueError, match="capture_distance must be > 0"):
        PursuitEvasionEnv({"capture_distance": -1.0})


def test_rgb_array_frames():
    env = PursuitEvasionEnv(render_mode="rgb_array")
    env.reset(seed=2)
    env.step({agent: env.action_space(agent).sample() for agent in AGENTS})
    frame = env.render()
    assert frame.dtype == np.uint8 and frame.shape == (480, 480, 3)
    assert len(np.unique(frame.reshape(-1, 3), axis=0)) > 10  # a drawing, not a blank canvas
    env.close()


def test_render_modes():
    with pytest.warns(UserWarning, match="render_mode"):
        assert PursuitEvasionEnv().render() is None
    with pytest.raises(ValueError, match="unknown render_mode 'ansi'"):
        PursuitEvasionEnv(render_mode="ansi")


@pytest.mark.parametrize("observation", ["game", "full"])
@pytest.mark.parametrize("normalized", [True, False])
def test_the_global_state_is_both_observations_as_the_batched_games_give_it(
    observation, normalized
):
    from zeb.train.selfplay.games import BothSides

    settings = {"terminal_time": 60.0}
    env = PursuitEvasionEnv(settings, observation=observation, normalized_observations=normalized)
    games = BothSides(1, settings, observation=observation, num_threads=1)
    observations, _ = env.reset(seed=3)
    raw = games.start(3)
    for _ in range(5):
        state = env.state()
        assert env.state_space.contains(state)
        np.testing.assert_array_equal(state, np.concatenate(list(observations.values())))
        if normalized:  # the batched games of self-play see normalised observations
            np.testing.assert_array_equal(state, games.states(raw)[0])
        actions = {agent: env.action_space(agent).sample() for agent in env.possible_agents}
        observations, *_ = env.step(actions)
        both = np.stack([actions[agent] for agent in env.possible_agents])[None]
        raw = games.batch.play(games.raw_actions(both)).observations
