"""zeb.engine.SideEngine and the policy protocol: every kind of policy is a Policy and flies the
opponent of either side, each reading the observation kind it declares, whatever the learner
reads."""

from __future__ import annotations

import numpy as np
import pytest

from zeb.core.game_spec import GameSpec
from zeb.core.observations import OBSERVATION_SIZES
from zeb.core.sides import EVADER, PURSUER
from zeb.engine import SideEngine
from zeb.evaluation.tournament import run_tournament
from zeb.policies import Policy, as_policy, make_policy
from zeb.policies.trained import shipped_policy_path

# The contested scenario's shipped pursuer reads the full observation, its evader the game's.
OPPONENTS = {
    "scripted": {PURSUER: "intercept", EVADER: "flee"},
    "ladder level": {PURSUER: "p3", EVADER: "e3"},
    "npz": {side: str(shipped_policy_path(side, "contested")) for side in (PURSUER, EVADER)},
    "zip": {
        side: str(shipped_policy_path(side, "contested", ".zip")) for side in (PURSUER, EVADER)
    },
    "mixture": {PURSUER: "closing,ppo", EVADER: "flee,ppo"},
}


def play(engine: SideEngine, steps: int = 12) -> list:
    engine.start(3)
    reports = []
    for _ in range(steps):
        step = engine.step(np.zeros((engine.num_envs, 3)))
        assert step.observations.shape == (
            engine.num_envs,
            12 if engine.observation == "game" else 18,
        )
        reports.append(step.report)
    return reports


@pytest.mark.parametrize("kind", OPPONENTS)
@pytest.mark.parametrize("learner", [PURSUER, EVADER], ids=lambda side: side.role)
def test_every_policy_kind_flies_the_opponent_whatever_the_learner_reads(learner, kind):
    if kind in ("zip",):
        pytest.importorskip("torch")
    opponent = OPPONENTS[kind][learner.other]
    engines = [
        SideEngine(
            4, learner, opponent, GameSpec(scenario="contested", observation=seen), num_threads=1
        )
        for seen in ("game", "full")
    ]
    game_reads, full_reads = (play(engine) for engine in engines)
    # The same games, whatever the learner reads: the opponent saw the same values either way.
    for a, b in zip(game_reads, full_reads):
        np.testing.assert_array_equal(a.distances, b.distances)
        np.testing.assert_array_equal(a.fuel_left, b.fuel_left)
        np.testing.assert_array_equal(a.observations[..., :12], b.observations[..., :12])
    budget = engines[0].batch.settings.get_float(learner.other.budget_key)
    assert (game_reads[-1].fuel_left[:, learner.other.index] < budget).any()  # it flew


@pytest.mark.parametrize("kind", ["npz", "mixture"])
def test_a_tournament_gives_each_policy_its_own_observation(kind):
    pursuer, evader = OPPONENTS[kind][PURSUER], OPPONENTS[kind][EVADER]
    tournament = run_tournament([pursuer], [evader], 2, 0, {"dv_init_red": 0.21})
    assert tournament.pair(pursuer, evader).summary.episodes == 2


def test_the_sb3_adapter_trains_against_a_full_observation_opponent():
    pytest.importorskip("stable_baselines3")
    from zeb.train.sb3.vec_env import BatchVecEnv

    env = BatchVecEnv(4, "evader", "ppo", scenario="contested", num_threads=1)
    env.seed(0)
    assert env.reset().shape == (4, 12)
    env.step_async(np.zeros((4, 3)))
    observations, rewards, dones, infos = env.step_wait()
    assert observations.shape == (4, 12) and env.batch.observation == "full"


@pytest.mark.parametrize("kind", ["npz", "mixture"])
@pytest.mark.parametrize("learner", [PURSUER, EVADER], ids=lambda side: side.role)
def test_the_single_game_envs_give_the_opponent_its_own_observation_too(learner, kind):
    from zeb import EvaderEnv, EvaderVectorEnv, PursuerEnv, PursuerVectorEnv

    single_class, vector_class = {
        PURSUER: (PursuerEnv, PursuerVectorEnv),
        EVADER: (EvaderEnv, EvaderVectorEnv),
    }[learner]
    opponent = OPPONENTS[kind][learner.other]
    single = single_class(None, opponent, scenario="contested")
    vector = vector_class(1, None, opponent, scenario="contested", num_threads=1)
    np.testing.assert_array_equal(single.reset(seed=9)[0], vector.reset(seed=9)[0][0])
    for _ in range(12):
        stepped = single.step(np.zeros(3, dtype=np.float32))
        batched = vector.step(np.zeros((1, 3), dtype=np.float32))
        np.testing.assert_array_equal(stepped[0], batched[0][0])
        assert stepped[1] == batched[1][0]


@pytest.mark.parametrize("kind", OPPONENTS)
@pytest.mark.parametrize("side", [PURSUER, EVADER], ids=lambda side: side.role)
def test_every_policy_kind_follows_the_one_protocol(side, kind):
    if kind == "zip":
        pytest.importorskip("torch")
    policy = make_policy(OPPONENTS[kind][side], side, GameSpec(scenario="contested"), seed=1)
    assert isinstance(policy, Policy)
    assert policy.side in (side, None)
    rows = np.random.default_rng(0).normal(size=(3, OBSERVATION_SIZES[policy.observation]))
    rows *= 7000.0
    policy.reset(seed=2)
    first = policy(rows)
    policy.reset(rows=[1])
    assert np.asarray(policy(rows)).shape == (3, 3)
    policy.reset(seed=2)
    np.testing.assert_array_equal(policy(rows), first)  # a reset with the seed replays


def test_a_plain_function_is_taken_as_a_policy_with_its_own_reset():
    calls = []

    def thrust(observations):
        return np.ones((len(observations), 3)) * 0.001

    thrust.reset = lambda **given: calls.append(given)
    policy = as_policy(thrust, EVADER)
    assert isinstance(policy, Policy) and policy.side is EVADER and policy.observation == "game"
    policy.reset(rows=[2])
    policy.reset(seed=4)
    policy.reset()
    assert calls == [{"rows": [2]}, {"seed": 4}, {}]
    assert as_policy(policy) is policy
    with pytest.raises(TypeError, match="^a policy must be callable, got int"):
        as_policy(5)
