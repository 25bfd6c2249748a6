"""The league: its seeded draws, its frozen players, and the runner that trains on their games.

Built in this process, without Ray. The runner's games are replayed on a fresh batch of the
same seeds: the learning side's recorded actions and the frozen player's own must give the
observations the learner was trained on, and the frozen side's steps must be missing.
"""

from __future__ import annotations

import numpy as np
import pytest

pytest.importorskip("ray.rllib")

from ray.rllib.utils.spaces.space_utils import unsquash_action  # noqa: E402

from zeb.core.scenarios import scenario_settings  # noqa: E402
from zeb.core.settings import make_settings  # noqa: E402
from zeb.core.sides import EVADER, PURSUER, SIDES  # noqa: E402
from zeb.policies import make_policy  # noqa: E402
from zeb.policies.npz_file import MLPPolicy  # noqa: E402
from zeb.train.ray.bulk_runner import BulkEnvRunner  # noqa: E402
from zeb.train.ray.env import PursuitEvasionVectorEnv  # noqa: E402
from zeb.train.ray.league import SELF_PLAY, League, LeagueOpponents  # noqa: E402
from zeb.train.ray.trainer import build_config  # noqa: E402

CONTESTED = scenario_settings("contested")


def _constant(side, thrust):
    """A snapshot that always asks for ``thrust`` (normalised) on every axis."""
    layers = [(np.zeros((3, 12)), np.full(3, thrust))]
    return MLPPolicy(layers, "tanh", np.ones(12), 0.01, side=side)


def _opponents(league, seed=0, games=8):
    return LeagueOpponents(league, make_settings(CONTESTED), "game", games, seed)


@pytest.mark.parametrize(
    ("options", "message"),
    [
        ({"self_play": 1.5}, "self_play must lie in [0, 1], got 1.5"),
        ({"snapshots": -1}, "snapshots must not be negative, got -1"),
        ({"levels": (4, 5)}, "no scripted ladder level 5 (levels [1, 2, 3, 4])"),
    ],
)
def test_bad_leagues_are_refused(options, message):
    with pytest.raises(ValueError) as error:
        League(**options)
    assert str(error.value) == message


def test_the_default_league_plays_the_top_two_scripted_levels():
    league = League()
    assert league.scripted(PURSUER) == ["closing", "intercept"]
    assert league.scripted(EVADER) == ["flee", "dodge"]


def test_draws_are_seeded_and_shared_as_the_league_says():
    league = League(self_play=0.5, snapshots=2)
    snapshots = {side.role: [_constant(side, 0.1), _constant(side, 0.2)] for side in SIDES}
    runs = []
    for seed in (3, 3, 4):
        opponents = _opponents(league, seed, games=4000)
        opponents.set_snapshots(snapshots)
        opponents.draw()
        first = opponents.frozen.copy()
        players = list(opponents.players)
        opponents.draw(rows=[0, 1, 2])
        runs.append(np.r_[first, opponents.frozen[:3]])
    assert np.array_equal(runs[0], runs[1]) and not np.array_equal(runs[0], runs[2])

    frozen = runs[-1][:4000]
    shares = [np.mean(frozen == kind) for kind in (SELF_PLAY, EVADER.index, PURSUER.index)]
    np.testing.assert_allclose(shares, [0.5, 0.25, 0.25], atol=0.03)
    assert all((player is None) == (kind == SELF_PLAY) for player, kind in zip(players, frozen))
    # Each side's four players (two scripted, two snapshots) are drawn alike.
    for side in SIDES:
        drawn = [id(players[game]) for game in np.flatnonzero(frozen == side.index)]
        counts = np.unique(drawn, return_counts=True)[1]
        assert len(counts) == 4 and counts.min() > 0.8 * counts.max()


def test_frozen_players_act_for_their_side_only_and_keep_their_snapshot_to_the_end():
    league = League(self_play=0.0, snapshots=1, levels=())
    opponents = _opponents(league)
    opponents.set_snapshots({side.role: [_constant(side, 0.5)] for side in SIDES})
    opponents.draw()
    opponents.set_snapshots({side.role: [_constant(side, -0.5)] for side in SIDES})
    opponents.draw(rows=[0])
    assert opponents.snapshot_counts() == {"evader": 1, "pursuer": 1}

    actions = np.full((8, 2, 3), 7.0)
    opponents.play(np.zeros((8, 2, 12)), actions)
    for game in range(8):
        frozen = opponents.frozen[game]
        # The games that started before the new snapshot play the old one to their end.
        expected = -0.005 if game == 0 else 0.005
        np.testing.assert_array_equal(actions[game, frozen], np.full(3, expected))
        np.testing.assert_array_equal(actions[game, 1 - frozen], np.full(3, 7.0))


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
            {side.role: [_constant(side, 0.3 + 0.2 * side.index)] for side in SIDES},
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
    games = PursuitEvasionVectorEnv(8, CONTESTED, rules="zero_sum")
    games.reset(seed=runner._seed)
    raw = games.batch.observations()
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
