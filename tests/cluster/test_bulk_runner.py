"""The bulk runner samples the episodes RLlib's own runner samples, in arrays, with the rewards
the learners train on (scaled) and the returns it reports in the game's units; the runner that
samples ahead returns the bulk runner's episodes, one ``sample()`` later in its weights.

Both runners are built in this process (no Ray) from one config, hold the same module weights
and play the same games. Seeding torch alike before each ``sample()`` makes the two draw the
same actions: RLlib's runner draws each module's actions for all its playing games in one
call, as the bulk runner does, so the comparison is exact, not within a tolerance. RLlib's
runner takes the modules in the order of sets of agent ids, which varies with Python's hash
seed; the test pins it to the agents' order, the bulk runner's.
"""

from __future__ import annotations

import pickle

import numpy as np
import pytest

pytest.importorskip("ray.rllib")

import torch  # noqa: E402
from ray.rllib.core.columns import Columns  # noqa: E402
from ray.rllib.env.multi_agent_episode import MultiAgentEpisode  # noqa: E402

from zeb.core.sides import AGENTS  # noqa: E402
from zeb.train.defaults import RAY_REWARD_SCALE  # noqa: E402
from zeb.train.ray.ahead_runner import SampleAheadEnvRunner  # noqa: E402
from zeb.train.ray.bulk_runner import BulkEnvRunner  # noqa: E402
from zeb.train.ray.env import RLlibLoopEnvRunner  # noqa: E402
from zeb.train.ray.trainer import build_config  # noqa: E402

# Games of 15 steps at most, some captured, most cut by the time limit.
SETTINGS = {"terminal_time": 150.0, "capture_distance": 20.0, "dist_init_offset_max": 3.0}
GAMES, STEPS = 6, 100


@pytest.fixture
def runners(monkeypatch):
    for name in ("get_agents_to_act", "get_agents_that_stepped"):
        agents = getattr(MultiAgentEpisode, name)
        monkeypatch.setattr(MultiAgentEpisode, name, _in_agents_order(agents))
    bulk = BulkEnvRunner(config=_config(), worker_index=1)
    stock = RLlibLoopEnvRunner(config=_config(), worker_index=1)
    stock.set_state(bulk.get_state())
    yield bulk, stock
    bulk.stop()
    stock.stop()


def _config(seed=5):
    return build_config(SETTINGS, num_env_runners=1, num_envs_per_env_runner=GAMES, seed=seed)


def _in_agents_order(agents):
    return lambda episode: [agent for agent in AGENTS if agent in agents(episode)]


def _sample(runner, seed):
    torch.manual_seed(seed)
    return runner.sample(num_timesteps=STEPS)


def _content(episode, reward_scale=1.0):
    """What a learner reads of an episode chunk, by agent, its rewards times ``reward_scale``."""
    columns = {}
    for agent in AGENTS:
        single = episode.agent_episodes[agent]
        columns[agent] = {
            "obs": single.get_observations(),
            "actions": single.get_actions(),
            "rewards": single.get_rewards() * reward_scale,
            "logp": single.get_extra_model_outputs(Columns.ACTION_LOGP),
            "inputs": single.get_extra_model_outputs(Columns.ACTION_DIST_INPUTS),
        }
    flags = (episode.env_t_started, len(episode), episode.is_terminated, episode.is_truncated)
    return flags, columns


def _key(episode):
    first = [episode.agent_episodes[agent].get_observations(0).tobytes() for agent in AGENTS]
    return episode.env_t_started, *first


def _assert_same_episodes(ours, theirs, reward_scale=1.0):
    """The same episodes, but for the rewards of ``theirs``, times ``reward_scale`` in ours."""
    ours, theirs = sorted(ours, key=_key), sorted(theirs, key=_key)
    assert len(ours) == len(theirs)
    for mine, other in zip(ours, theirs):
        flags, columns = _content(mine)
        other_flags, other_columns = _content(other, reward_scale)
        assert flags == other_flags
        for agent in AGENTS:
            for name, values in columns[agent].items():
                np.testing.assert_array_equal(values, other_columns[agent][name], name)


def test_episodes_are_the_stock_runners_across_fragments(runners):
    """The same episodes, their rewards scaled for the learner; the same returns reported."""
    bulk, stock = runners
    ids, continued, ended = {}, 0, []
    for call in range(4):
        ours = sorted(_sample(bulk, call), key=_key)
        _assert_same_episodes(ours, _sample(stock, call), RAY_REWARD_SCALE)
        # An episode a fragment cut goes on under its ids, where the last chunk stopped.
        for episode in ours:
            if episode.id_ in ids:
                assert ids[episode.id_] == (episode.env_t_started, dict(episode.agent_episode_ids))
                continued += 1
        ids = {
            episode.id_: (episode.env_t, dict(episode.agent_episode_ids))
            for episode in ours
            if not episode.is_done
        }
        ended += [e for e in ours if e.is_done]
    assert continued > 0
    assert any(e.is_terminated for e in ended) and any(e.is_truncated for e in ended)
    # RLlib's runner reports the returns of its episodes' rewards, the game's: so does ours.
    reported = [runner.get_metrics()["agent_episode_returns_mean"] for runner in (bulk, stock)]
    assert reported[0] == reported[1]


@pytest.fixture
def ahead():
    runner = SampleAheadEnvRunner(config=_config(), worker_index=1)
    yield runner
    runner.stop()


def test_sampling_ahead_plays_the_weights_sent_before_the_last_sample(runners, ahead):
    """Weights sent after sample k play from sample k + 2 on: sample k + 1 was in flight."""
    bulk, _ = runners
    other = BulkEnvRunner(config=_config(seed=6), worker_index=1).get_state()
    ahead.set_state(bulk.get_state())
    torch.manual_seed(0)  # both draw the same random numbers in the same order
    expected = [bulk.sample(num_timesteps=STEPS) for _ in range(2)]
    bulk.set_state(other)
    expected += [bulk.sample(num_timesteps=STEPS) for _ in range(2)]

    torch.manual_seed(0)
    got = [ahead.sample(num_timesteps=STEPS)]
    ahead.set_state(other)
    got += [ahead.sample(num_timesteps=STEPS) for _ in range(3)]
    for theirs, ours in zip(expected, got):
        _assert_same_episodes(pickle.loads(pickle.dumps(ours)), theirs)
    steps = [r.get_metrics()["num_env_steps_sampled_lifetime"] for r in (bulk, ahead)]
    assert steps[0] == steps[1]


def test_a_failure_while_sampling_ahead_fails_the_next_sample(ahead):
    collect = ahead._collect
    calls = []

    def fails_the_second_time(**arguments):
        calls.append(arguments)
        if len(calls) == 2:
            raise RuntimeError("the games broke")
        return collect(**arguments)

    ahead._collect = fails_the_second_time
    ahead.sample(num_timesteps=STEPS)
    with pytest.raises(RuntimeError, match="the games broke"):
        ahead.sample(num_timesteps=STEPS)
