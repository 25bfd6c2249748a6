"""The array sampler cuts what the games played into chunks a learner can trust.

Each game is replayed on its own, as the one game of a batch seeded with the game's seed (game
i of seed s plays random_seed s + i): the chunks' recorded actions, played as the sampler plays
them, must give the chunks' observations, rewards and ends, across fragments and episodes.
"""

from __future__ import annotations

import numpy as np
import pytest

from zeb.core.sides import AGENTS
from zeb.train.selfplay.games import BothSides
from zeb.train.selfplay.league import League, LeagueOpponents
from zeb.train.selfplay.sampler import ArraySampler

# Games of 15 steps at most, some captured, most cut by the time limit.
SHORT = {"terminal_time": 150.0, "capture_distance": 20.0, "dist_init_offset_max": 3.0}
GAMES, SEED = 3, 7


def _act(observations):
    """Actions beyond the game's [-1, 1], and log-probabilities and distribution inputs that
    tell which observation they were drawn for."""
    rng = np.random.default_rng(int(observations.sum() * 1e3) % 2**32)
    actions = rng.uniform(-1.5, 1.5, (len(observations), 2, 3)).astype(np.float32)
    return actions, observations.sum(axis=2), observations[..., :6]


def _clip(actions):
    return np.clip(actions, -1.0, 1.0)


def _sampler(league=None):
    games = BothSides(GAMES, SHORT)
    opponents = None
    if league is not None:
        batch = games.batch
        opponents = LeagueOpponents(league, batch.settings, batch.observation, GAMES, 0)
    sampler = ArraySampler(games, opponents)
    sampler.start(SEED)
    return sampler


class _Replay:
    """One game played again from its seed, chunk after chunk."""

    def __init__(self, seed):
        self.games = BothSides(1, SHORT)
        self.raw = self.games.start(seed)
        self.ids, self.env_t, self.returns, self.new = None, 0, np.zeros(2), True

    def continues(self, chunk):
        return np.array_equal(self.games.observe(self.raw)[0], chunk.observations[0])

    def play(self, chunk):
        """Checks ``chunk`` against the game; returns its episode's length and returns if the
        chunk ended it."""
        if self.new:
            assert chunk.env_t_started == 0 and chunk.ids != self.ids
        else:
            assert (chunk.ids, chunk.env_t_started) == (self.ids, self.env_t)
        for step, actions in enumerate(chunk.actions):
            report = self.games.batch.play(self.games.raw_actions(_clip(actions)[None]))
            self.raw = report.observations
            np.testing.assert_array_equal(
                self.games.observe(self.raw)[0], chunk.observations[step + 1]
            )
            np.testing.assert_array_equal(report.rewards[0], chunk.rewards[step])
            last = step == len(chunk.actions) - 1
            assert report.terminations[0] == (last and chunk.terminated)
            assert report.truncations[0] == (last and chunk.truncated)
        self.ids, self.env_t = chunk.ids, chunk.env_t_started + len(chunk.actions)
        self.returns = (0 if self.new else self.returns) + chunk.rewards.sum(axis=0)
        self.new = chunk.terminated or chunk.truncated
        if self.new:
            # The game's next step starts its next episode, whatever the actions.
            self.raw = self.games.batch.play(np.zeros((1, 2, 3))).observations
            return self.env_t, self.returns
        return None


def test_chunks_replay_their_games_across_fragments_and_episodes():
    sampler = _sampler()
    replays = [_Replay(SEED + game) for game in range(GAMES)]
    ended = 0
    for _ in range(4):
        played = sampler.collect(40, _act, _clip)
        assert played.env_steps == sum(len(chunk.actions) for chunk in played.chunks) >= 40
        episodes = []
        game = 0  # a fragment holds game 0's chunks, then game 1's, ...
        for chunk in played.chunks:
            while not replays[game].continues(chunk):
                game += 1
            assert chunk.learners == AGENTS
            # Recorded as drawn, with what was drawn for the step's observation.
            np.testing.assert_array_equal(chunk.action_logp, chunk.observations[:-1].sum(axis=2))
            np.testing.assert_array_equal(chunk.action_dist_inputs, chunk.observations[:-1, :, :6])
            if (episode := replays[game].play(chunk)) is not None:
                episodes.append(episode)
        assert len(played.ended) == len(episodes)
        for (length, returns), (_, end) in zip(episodes, played.ended):
            assert end.length == length and end.self_play
            np.testing.assert_allclose(end.returns, returns, rtol=1e-12)
        ended += len(episodes)
    assert ended >= GAMES and max(np.abs(c.actions).max() for c in played.chunks) > 1.0


@pytest.mark.parametrize("self_play", [1.0, 0.0])
def test_a_league_game_trains_the_side_that_is_not_frozen(self_play):
    sampler = _sampler(League(self_play=self_play, snapshots=0, levels=(3,)))
    frozen = sampler.league.frozen.copy()
    first = sampler.collect(GAMES, _act, _clip).chunks  # one step: a chunk per game, in order
    assert len(first) == GAMES
    for game, chunk in enumerate(first):
        assert chunk.learners == tuple(a for i, a in enumerate(AGENTS) if i != frozen[game])
    ended = sampler.collect(GAMES * 20, _act, _clip).ended
    assert ended and {end.self_play for _, end in ended} == {self_play == 1.0}
