"""The league's options, its seeded draws and its frozen players, without any trainer."""

from __future__ import annotations

import numpy as np
import pytest
from conftest import constant_snapshot

from zeb.core.scenarios import scenario_settings
from zeb.core.settings import make_settings
from zeb.core.sides import EVADER, PURSUER, SIDES
from zeb.train.selfplay.league import SELF_PLAY, League, LeagueOpponents

CONTESTED = scenario_settings("contested")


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
    assert league.scripted(PURSUER) == ["closing", "intercept_tuned"]
    assert league.scripted(EVADER) == ["flee", "dodge_tuned"]


def test_draws_are_seeded_and_shared_as_the_league_says():
    league = League(self_play=0.5, snapshots=2)
    snapshots = {
        side.role: [constant_snapshot(side, 0.1), constant_snapshot(side, 0.2)] for side in SIDES
    }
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
    opponents.set_snapshots({side.role: [constant_snapshot(side, 0.5)] for side in SIDES})
    opponents.draw()
    opponents.set_snapshots({side.role: [constant_snapshot(side, -0.5)] for side in SIDES})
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
