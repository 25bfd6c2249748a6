"""The runner that trains on a league's games (the league itself: tests/test_selfplay_league.py).

Built in this process, without Ray. The runner's games are replayed on a fresh batch of the
same seeds: the learning side's recorded actions and the frozen player's own must give the
observations the learner was trained on, and the frozen side's steps must be missing.
"""

from __future__ import annotations

import numpy as np
import pytest

pytest.importorskip("ray.rllib")

from conftest import constant_snapshot  # noqa: E402
from ray.rllib.utils.spaces.space_utils import unsquash_action  # noqa: E402

from zeb.core.scenarios import scenario_settings  # noqa: E402
from zeb.core.sides import EVADER, PURSUER, SIDES  # noqa: E402
from zeb.policies import make_policy  # noqa: E402
from zeb.train.ray.bulk_runner import BulkEnvRunner  # noqa: E402
from zeb.train.ray.trainer import build_config  # noqa: E402
from zeb.train.selfplay.games import BothSides  # noqa: E402
from zeb.train.selfplay.league import League  # noqa: E402

CONTESTED = scenario_settings("contested")


@pytest.fixture
def league_runner(request):
    league, snapshots = request.param
    config = build_config(
        CONTESTED, num_env_runners=1, num_envs_per_env_runner=8, seed=2, league=league
    )
    runner = BulkEnvRunner(config=config, worker_index=1)
    if snapshots:
        runner.set_snapshots(snapshots)
    yield runner, snapshots
    runner.stop()


STEPS = 10  # no game of these seeds ends this soon


@pytest.mark.parametrize(
    "league_runner",
    [
        (League(self_play=0.0, snapshots=0, levels=(3,)), None),
        (
            League(self_play=0.0, snapshots=1, levels=()),
            {side.role: [constant_snapshot(side, 0.3 + 0.2 * side.index)] for side in SIDES},
        ),
    ],
    indirect=True,
    ids=["scripted", "snapshots"],
)
def test_the_runner_trains_on_the_learning_side_of_games_against_frozen_players(league_runner):
    runner, snapshots = league_runner
    episodes = runner.sample(num_timesteps=8 * STEPS)
    assert [len(episode) for episode in episodes] == [STEPS] * 8
    learners = [list(episode.agent_episodes) for episode in episodes]
    assert {len(agents) for agents in learners} == {1}
    assert {agents[0] for agents in learners} == {side.agent for side in SIDES}

    if snapshots is None:
        scripted = ((PURSUER, "closing"), (EVADER, "flee"))
        players = {side: make_policy(name, side, CONTESTED) for side, name in scripted}
    else:
        players = {side: snapshots[side.role][0] for side in SIDES}
    games = BothSides(8, CONTESTED, rules="zero_sum")
    raw = games.start(runner.games_seed)
    for step in range(STEPS + 1):
        normalised, frozen = np.zeros((8, 2, 3)), {}
        for game, episode in enumerate(episodes):
            for side in SIDES:
                single = episode.agent_episodes.get(side.agent)
                if single is None:
                    frozen[game] = side
                    continue
                seen = games.observe(raw)[game, side.index]
                np.testing.assert_array_equal(single.get_observations(step), seen)
                if step < STEPS:
                    # As RLlib's module-to-env connector makes them.
                    space = single.action_space
                    normalised[game, side.index] = unsquash_action(single.get_actions(step), space)
        if step == STEPS:
            break
        actions = games.raw_actions(normalised)
        answers = {side: players[side](raw[:, side.index]) for side in SIDES}
        for game, side in frozen.items():
            actions[game, side.index] = answers[side][game]
        raw = games.batch.play(actions).observations


@pytest.mark.parametrize("self_play, logged", [(1.0, True), (0.0, False)])
def test_only_self_play_games_make_the_runners_means(self_play, logged):
    """Every ended game is counted; returns and capture rate are of self-play games only."""
    short = {**CONTESTED, "terminal_time": 150.0}  # games of 15 steps at most
    league = League(self_play=self_play, snapshots=0, levels=(3,))
    config = build_config(short, num_env_runners=1, num_envs_per_env_runner=8, league=league)
    runner = BulkEnvRunner(config=config, worker_index=1)
    try:
        runner.sample(num_timesteps=8 * 40)
        metrics = runner.get_metrics()
    finally:
        runner.stop()
    assert metrics["num_episodes"] >= 16
    assert ("capture_rate" in metrics) is logged
    assert ("agent_episode_returns_mean" in metrics) is logged
