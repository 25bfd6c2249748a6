"""The learner's options on every training environment: what it observes and the fuel share.

The values themselves are held to the bare game in test_native_step.py and test_batch_env.py;
here each environment passes the options on, sees its kind of observation in its own space while
the scripted opponent reads the game's 12 values, and charges the fuel share; and a policy of
the full observation reads it wherever policies are played.
"""

from __future__ import annotations

from typing import Any, Callable

import numpy as np
import pytest

from zeb import EvaderEnv, PursuerEnv, PursuitEvasionEnv
from zeb.cli import main
from zeb.core.observations import FULL_OBSERVATION, OBSERVATIONS, observation_size
from zeb.core.scales import observation_scale
from zeb.core.settings import make_settings
from zeb.core.sides import EVADER
from zeb.envs.vector import EvaderVectorEnv, PursuerVectorEnv
from zeb.evaluation.tournament import play_pair
from zeb.policies import make_policy
from zeb.policies.npz_file import MLPPolicy, save_policy

SHORT = {"terminal_time": 100.0}
WEIGHT = 5.0
THRUST = np.array([0.0, 1.0, 0.0], dtype=np.float32)  # the whole per-step impulse, along-track


class Recorder:
    """An opponent that coasts and remembers the length of every observation row it was given."""

    def __init__(self) -> None:
        self.sizes: set[int] = set()

    def __call__(self, observation: np.ndarray) -> np.ndarray:
        self.sizes.add(observation.shape[-1])
        return np.zeros(observation.shape[:-1] + (3,))


def sb3_adapter(*args: Any, **options: Any) -> Any:
    """zeb.train.sb3.BatchVecEnv, where the train extra is installed."""
    pytest.importorskip("stable_baselines3")
    from zeb.train.sb3.vec_env import BatchVecEnv

    return BatchVecEnv(*args, **options)


# Each learner environment, built with an opponent and options, and one step of it that thrusts
# as THRUST: its observation (rows for a vector environment) and the learner's rewards.
Make = Callable[[Any, dict[str, Any]], Any]
ENVIRONMENTS: dict[str, Make] = {
    "PursuerEnv": lambda opponent, options: PursuerEnv(SHORT, opponent, **options),
    "EvaderEnv": lambda opponent, options: EvaderEnv(SHORT, opponent, **options),
    "PursuerVectorEnv": lambda opponent, options: PursuerVectorEnv(2, SHORT, opponent, **options),
    "EvaderVectorEnv": lambda opponent, options: EvaderVectorEnv(2, SHORT, opponent, **options),
    "BatchVecEnv": lambda opponent, options: sb3_adapter(2, "pursuer", opponent, SHORT, **options),
}


def start(env: Any) -> np.ndarray:
    if hasattr(env, "step_async"):  # SB3's VecEnv, seeded its own way
        env.seed(4)
        return env.reset()
    return env.reset(seed=4)[0]


def step(env: Any) -> tuple[np.ndarray, np.ndarray]:
    """One step; a single-game environment whose episode ended starts the next one."""
    vector = getattr(env, "num_envs", None)
    action = THRUST if vector is None else np.tile(THRUST, (vector, 1))
    observation, reward, *flags = env.step(action)
    if vector is None and (flags[0] or flags[1]):
        observation = start(env)
    return observation, np.asarray(reward, dtype=np.float64)


@pytest.mark.parametrize("observation", OBSERVATIONS)
@pytest.mark.parametrize("name", ENVIRONMENTS)
def test_the_learner_sees_its_kind_and_the_opponent_the_game(name: str, observation: str) -> None:
    opponent = Recorder()
    env = ENVIRONMENTS[name](opponent, {"observation": observation})
    size = observation_size(observation)
    space = getattr(env, "single_observation_space", env.observation_space)
    assert space.shape == (size,)
    first = start(env)
    seen = [first, *(step(env)[0] for _ in range(12))]  # through an episode's end and a restart
    for rows in seen:
        assert rows.shape[-1] == size
        assert all(space.contains(row) for row in np.atleast_2d(rows))
    assert opponent.sizes == {12}
    if observation == FULL_OBSERVATION:
        # At the start: full budgets and all the time left; the relative velocity is a drift.
        assert np.all(np.atleast_2d(first)[:, 15:18] == 1.0)
        assert np.all(np.abs(np.atleast_2d(first)[:, 12:15]) < 1.0)


def test_the_two_player_env_gives_both_agents_the_kind() -> None:
    env = PursuitEvasionEnv(SHORT, observation=FULL_OBSERVATION)
    observations, _ = env.reset(seed=4)
    for agent, seen in observations.items():
        assert env.observation_space(agent).shape == seen.shape == (18,)
        assert env.observation_space(agent).contains(seen)


PURSUERS = {
    "PursuerEnv": lambda options: step(_started(PursuerEnv(SHORT, **options)))[1],
    "PursuerVectorEnv": lambda options: step(_started(PursuerVectorEnv(2, SHORT, **options)))[1],
    "BatchVecEnv": lambda options: step(
        _started(sb3_adapter(2, "pursuer", settings=SHORT, **options))
    )[1],
    "PursuitEvasionEnv": lambda options: np.float64(
        _started(PursuitEvasionEnv(SHORT, **options)).step(
            {"blue_sat": np.zeros(3), "red_sat": THRUST}
        )[1]["red_sat"]
    ),
}


def _started(env: Any) -> Any:
    start(env) if not isinstance(env, PursuitEvasionEnv) else env.reset(seed=4)
    return env


@pytest.mark.parametrize("name", PURSUERS)
def test_a_pursuer_pays_the_share_of_its_budget_it_spends(name: str) -> None:
    charged = PURSUERS[name]({"fuel_share_weight": WEIGHT})
    free = PURSUERS[name]({})
    share = float(np.float32(0.01)) / float(np.float32(0.2))  # one full impulse of the budget
    # SB3's rewards are float32.
    np.testing.assert_allclose(charged - free, -WEIGHT * share, rtol=1e-5)


BAD_OPTIONS = [
    ({"observation": "raw"}, "unknown observation 'raw' (choose from game, full)"),
    ({"fuel_share_weight": -1.0}, "fuel_share_weight must be finite and >= 0, got -1.0"),
    ({"fuel_share_weight": float("inf")}, "fuel_share_weight must be finite and >= 0, got inf"),
    (
        {"rules": "game", "fuel_share_weight": 1.0},
        "fuel_share_weight is an option of the 'zero_sum' rules; the 'game' rules are the "
        "game's own",
    ),
]


@pytest.mark.parametrize(("options", "message"), BAD_OPTIONS)
@pytest.mark.parametrize("name", ENVIRONMENTS)
def test_bad_options_are_refused(name: str, options: dict[str, Any], message: str) -> None:
    with pytest.raises(ValueError) as raised:
        ENVIRONMENTS[name](None, options)
    assert str(raised.value) == message


def test_a_policy_of_the_full_observation_reads_it_wherever_it_plays(tmp_path, capsys):
    # A network that always thrusts along-track, and refuses rows of any other length.
    layers = [(np.zeros((3, 18)), np.array([0.0, 1.0, 0.0]))]
    scale = observation_scale(make_settings(SHORT), FULL_OBSERVATION)
    policy = MLPPolicy(layers, "tanh", scale, 0.01, observation=FULL_OBSERVATION)
    results = play_pair(policy, make_policy("passive", EVADER), 2, seed=3, game=SHORT)
    assert all(result.pursuer_fuel_spent > 0.0 for result in results)
    save_policy(tmp_path / "pursuer.npz", policy)
    capsys.readouterr()
    played = ["run", "--pursuer", str(tmp_path / "pursuer.npz"), "--episodes", "1", "--json"]
    assert main([*played, "--set", "terminal_time=100"]) == 0
    assert '"episodes": 1' in capsys.readouterr().out
    with pytest.raises(ValueError, match="^layer 0 takes 12 inputs, but its weight has shape"):
        MLPPolicy(layers, "tanh", scale, 0.01)  # the game's observation
