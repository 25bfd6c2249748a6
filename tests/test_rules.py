"""zeb.core.rules: "game" replays the low-level game, "zero_sum" rewards both sides and never
pays for spending fuel, and the infos say how an episode ended."""

import numpy as np
import pytest

import _zeb_py
from zeb import BatchEnv, PursuerVectorEnv, PursuitEvasionEnv
from zeb.core.rules import outcome_code, outcome_name
from zeb.core.settings import apply_settings
from zeb.policies import make_policy, reset_policy

# A pursuer budget spent in five full-thrust steps.
SMALL_BUDGET = {"dv_init_red": 0.05}


def raw_env(rules, settings=None):
    return PursuitEvasionEnv(
        settings, rules=rules, normalized_actions=False, normalized_observations=False
    )


@pytest.mark.parametrize(
    ("settings", "pursuer"),
    [({}, "closing"), (SMALL_BUDGET, "random")],
    ids=["capture", "fuel-out"],
)
def test_game_rules_replay_the_low_level_game_step_by_step(settings, pursuer):
    env = raw_env("game", settings)
    reference = _zeb_py.ZEBInterface()
    apply_settings(reference.get_settings(), {**settings, "random_seed": 5})
    reference.init()
    policy = make_policy(pursuer, "red_sat", env.game.settings, seed=1)
    observations, _ = env.reset(seed=5)
    np.testing.assert_array_equal(observations["red_sat"], reference.get_observations()[1])
    steps = 0
    while env.agents:
        actions = np.stack([np.zeros(3), policy(observations["red_sat"])])
        observations, rewards, terminations, truncations, _ = env.step(
            {"blue_sat": actions[0], "red_sat": actions[1]}
        )
        reference.act(actions)
        expected = reference.get_rewards(actions)
        assert [rewards["blue_sat"], rewards["red_sat"]] == expected.tolist()
        assert terminations["red_sat"] == reference.is_terminal()
        assert truncations["red_sat"] == reference.is_truncated()
        np.testing.assert_array_equal(observations["blue_sat"], reference.get_observations()[0])
        steps += 1
    assert reference.is_terminal() and steps < 360


def test_zero_sum_charges_running_dry_what_coasting_at_that_distance_would_cost():
    settings = {**SMALL_BUDGET, "terminal_time": 200.0}
    env, game = raw_env("zero_sum", settings), raw_env("game", settings)
    env.reset(seed=3)
    game.reset(seed=3)
    push = {"blue_sat": np.zeros(3), "red_sat": np.array([0.0, -1.0, 0.0])}
    while env.agents:
        _, rewards, terminations, _, infos = env.step(push)
        _, game_rewards, game_terminations, *_ = game.step(push)
        assert terminations == game_terminations
        assert rewards["blue_sat"] == -rewards["red_sat"]
    # The single-precision budget is a hair above five full steps, so the sixth spends it, at
    # 60 s: 14 steps left to 200 s, each charged the shaping at the distance reached plus the
    # time weight.
    distance = infos["red_sat"]["distance"]
    assert 5.0 < distance < 25.0
    coasting_step = -((distance - 5.0) / 5.0) + float(np.float32(-0.01))
    assert (
        infos["red_sat"]["time"] == 60.0 and outcome_name(infos["red_sat"]["outcome"]) == "fuel_out"
    )
    assert rewards["red_sat"] == game_rewards["red_sat"] + 14.0 * coasting_step
    assert infos["red_sat"]["fuel_left"] >= 0.0


def test_zero_sum_counts_a_distance_beyond_the_farthest_start_as_the_farthest_start():
    # 105 km apart on one circular orbit: the game's shaping is -(105 - 5)/5 = -20; zero-sum
    # counts 25 km (capture_distance 5 + dist_init_offset_max 20): -(25 - 5)/5 = -4.
    rewards = {}
    for rules in ("game", "zero_sum"):
        env = raw_env(rules)
        env.reset(seed=0)
        states = env.game.interface.get_sat_states()
        blue = states["blue_sat"]
        radius = float(np.linalg.norm(blue.r_j2000))
        angle = 2.0 * np.arcsin(52.5 / radius)  # a chord of 105 km
        rotation = np.array(
            [[np.cos(angle), -np.sin(angle), 0], [np.sin(angle), np.cos(angle), 0], [0, 0, 1]]
        )
        red = states["red_sat"]
        red.r_j2000 = rotation @ blue.r_j2000
        red.v_j2000 = rotation @ blue.v_j2000
        env.game.interface.reset_with_states({"blue_sat": blue, "red_sat": red})
        _, step_rewards, *_ = env.step({agent: np.zeros(3) for agent in env.agents})
        rewards[rules] = step_rewards
        # The batch applies the rules in C++, to the same bits.
        batch = BatchEnv(1, rules=rules)
        batch.set_states(
            {
                "r_j2000": np.stack([blue.r_j2000, red.r_j2000]),
                "v_j2000": np.stack([blue.v_j2000, red.v_j2000]),
                "dv_remain": np.array([blue.dv_remain, red.dv_remain]),
                "is_alive": np.array([True, True]),
            },
            index=0,
        )
        batch_rewards = batch.step(np.zeros((1, 2, 3)))[1][0]
        assert batch_rewards.tolist() == [step_rewards["blue_sat"], step_rewards["red_sat"]]
    time_weight = np.float32(-0.01)
    assert rewards["game"]["red_sat"] == pytest.approx(-20.0 + time_weight, abs=1e-3)
    assert rewards["zero_sum"]["red_sat"] == pytest.approx(-4.0 + time_weight, abs=1e-12)
    assert rewards["zero_sum"]["blue_sat"] == -rewards["zero_sum"]["red_sat"]


def dump_fuel(observations):
    """Full thrust along-track until the budget is spent, then coasting (the game limits it).

    Along-track is the kindest direction to dump in: half the time it heads for the evader.
    """
    return np.tile([0.0, 0.01, 0.0], (len(observations), 1))


def mean_returns(rules, episodes=100):
    """Mean return of each pursuer baseline against the passive evader, seeds 0 to 99."""
    means = {}
    for name in ("passive", "random", "dump", "closing"):
        env = PursuerVectorEnv(episodes, rules=rules, normalized_actions=False, num_threads=1)
        policy = dump_fuel if name == "dump" else make_policy(name, "red_sat", seed=0)
        env.reset(seed=0)
        returns, done = np.zeros(episodes), np.zeros(episodes, dtype=bool)
        restarting = np.zeros(episodes, dtype=bool)
        while not done.all():
            raw = env.batch.observations()[:, 1]
            _, rewards, terminations, truncations, _ = env.step(policy(raw))
            reset_policy(policy, rows=np.flatnonzero(restarting))  # games that autoreset
            restarting = terminations | truncations
            returns += np.where(done, 0.0, rewards)
            done |= restarting
        means[name] = returns.mean()
    return means


def test_zero_sum_never_pays_for_spending_fuel_and_closing_beats_all():
    means = mean_returns("zero_sum")
    assert means["random"] < means["passive"] and means["dump"] < means["passive"]
    assert means["closing"] > max(means.values()) - 1e-9
    # Under the game's rules dumping the fuel beats coasting: the shortcut zero_sum removes.
    game = mean_returns("game")
    assert game["dump"] > game["passive"]


@pytest.mark.parametrize(
    ("rules", "settings", "pursuer", "outcome"),
    [
        ("zero_sum", {}, "closing", "capture"),
        ("game", SMALL_BUDGET, "random", "fuel_out"),
        ("zero_sum", SMALL_BUDGET, "random", "fuel_out"),
        ("game", {"terminal_time": 30.0}, "passive", "time_limit"),
    ],
)
def test_the_last_step_says_how_the_episode_ended(rules, settings, pursuer, outcome):
    env = raw_env(rules, settings)
    policy = make_policy(pursuer, "red_sat", env.game.settings, seed=2)
    observations, infos = env.reset(seed=8)
    assert infos["red_sat"]["outcome"] == 0
    while env.agents:
        actions = {"blue_sat": np.zeros(3), "red_sat": policy(observations["red_sat"])}
        observations, _, _, _, infos = env.step(actions)
    assert infos["red_sat"]["outcome"] == infos["blue_sat"]["outcome"] == outcome_code(outcome)


def test_unknown_rules_are_refused():
    with pytest.raises(ValueError, match=r"unknown rules 'fair' \(choose from game, zero_sum\)"):
        PursuitEvasionEnv(rules="fair")
