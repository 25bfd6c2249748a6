"""The bulk runner samples the episodes RLlib's own runner samples, in arrays.

Both runners are built in this process (no Ray) from one config, hold the same module weights
and play the same games. Seeding torch alike before each ``sample()`` makes the two draw the
same actions: RLlib's runner draws each module's actions for all its playing games in one
call, as the bulk runner does, so the comparison is exact, not within a tolerance. RLlib's
runner takes the modules in the order of sets of agent ids, which varies with Python's hash
seed; the test pins it to the agents' order, the bulk runner's.
"""

from __future__ import annotations

import numpy as np
import pytest

pytest.importorskip("ray.rllib")

import torch  # noqa: E402
from ray.rllib.core.columns import Columns  # noqa: E402
from ray.rllib.env.multi_agent_episode import MultiAgentEpisode  # noqa: E402

from zeb.core.sides import AGENTS  # noqa: E402
from zeb.train.ray.bulk_runner import BulkEnvRunner  # noqa: E402
from zeb.train.ray.env import BatchedEnvRunner  # noqa: E402
from zeb.train.ray.trainer import build_config  # noqa: E402

# Games of 15 steps at most, some captured, most cut by the time limit.
SETTINGS = {"terminal_time": 150.0, "capture_distance": 20.0, "dist_init_offset_max": 3.0}
GAMES, STEPS = 6, 100


@pytest.fixture
def runners(monkeypatch):
    for name in ("get_agents_to_act", "get_agents_that_stepped"):
        agents = getattr(MultiAgentEpisode, name)
        monkeypatch.setattr(MultiAgentEpisode, name, _in_agents_order(agents))
    config = build_config(SETTINGS, num_env_runners=1, num_envs_per_env_runner=GAMES, seed=5)
    bulk = BulkEnvRunner(config=config, worker_index=1)
    stock = BatchedEnvRunner(config=config, worker_index=1)
    stock.set_state(bulk.get_state())
    yield bulk, stock
    bulk.stop()
    stock.stop()


def _in_agents_order(agents):
    return lambda episode: [agent for agent in AGENTS if agent in agents(episode)]


def _sample(runner, seed):
    torch.manual_seed(seed)
    return runner.sample(num_timesteps=STEPS)


def _content(episode):
    """What a learner reads of an episode chunk, by agent."""
    columns = {}
    for agent in AGENTS:
        single = episode.agent_episodes[agent]
        columns[agent] = {
            "obs": single.get_observations(),
            "actions": single.get_actions(),
            "rewards": single.get_rewards(),
            "logp": single.get_extra_model_outputs(Columns.ACTION_LOGP),
            "inputs": single.get_extra_model_outputs(Columns.ACTION_DIST_INPUTS),
        }
    flags = (episode.env_t_started, len(episode), episode.is_terminated, episode.is_truncated)
    return flags, columns


def _key(episode):
    first = [episode.agent_episodes[agent].get_observations(0).tobytes() for agent in AGENTS]
    return episode.env_t_started, *first


def test_episodes_are_the_stock_runners_across_fragments(runners):
    bulk, stock = runners
    ids, continued, ended = {}, 0, []
    for call in range(4):
        ours = sorted(_sample(bulk, call), key=_key)
        theirs = sorted(_sample(stock, call), key=_key)
        assert len(ours) == len(theirs)
        for mine, other in zip(ours, theirs):
            (flags, columns), (other_flags, other_columns) = _content(mine), _content(other)
            assert flags == other_flags
            for agent in AGENTS:
                for name, values in columns[agent].items():
                    np.testing.assert_array_equal(values, other_columns[agent][name], name)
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
