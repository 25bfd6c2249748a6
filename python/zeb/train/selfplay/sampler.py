"""Both sides' games played in bulk, in arrays, and cut into chunks for a learner.

Per step the policies act once over all of the games that play it (``act``), the frozen players
of a league answer for their side, and the :class:`zeb.BatchEnv` makes one step; at the end
each game's steps are cut into :class:`zeb.train.selfplay.chunks.Chunk`, one per game and
episode, and the episodes that ended into :class:`zeb.train.selfplay.chunks.Ended`. The policies
are the caller's: :class:`zeb.train.ray.bulk_runner.BulkEnvRunner` passes its RLlib modules.
"""

from __future__ import annotations

import time
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import NDArray

from zeb.core.observations import observation_size
from zeb.core.sides import SIDES
from zeb.train.selfplay.chunks import Chunk, Ended, new_ids
from zeb.train.selfplay.games import BothSides
from zeb.train.selfplay.league import SELF_PLAY, LeagueOpponents

__all__ = ["Act", "ArraySampler", "Played", "ToGame"]

Act = Callable[[NDArray[np.float32]], tuple[NDArray[Any], NDArray[Any], NDArray[Any]]]
"""Both sides' policies over n games' normalised observations (n, 2, K): the actions drawn
(n, 2, 3), their log-probabilities (n, 2) and the inputs of their distributions (n, 2, k)."""

ToGame = Callable[[NDArray[np.float32]], NDArray[np.float32]]
"""Actions as drawn (n, 2, 3) to the normalised actions the game plays (clipped, say)."""


@dataclass(frozen=True)
class Played:
    """What one :meth:`ArraySampler.collect` played."""

    chunks: list[Chunk]
    env_steps: int
    ended: list[tuple[int, Ended]]  # each episode that ended, with the step it ended at


class ArraySampler:
    """Plays ``games``, each of them with both sides or, with a ``league``, against the frozen
    player it drew, and keeps each game's episode going from one :meth:`collect` to the next.

    A game whose episode ended starts the next one at the following step, from its new
    observation; a chunk that a fragment cuts goes on in the next one under the same ids.
    """

    def __init__(self, games: BothSides, league: LeagueOpponents | None = None) -> None:
        self.games, self.league = games, league
        num_envs = games.num_envs
        size = observation_size(games.batch.observation)
        self._observations = np.zeros((num_envs, 2, size), np.float32)
        self._raw = np.zeros((num_envs, 2, size))  # the games' own observations
        self._pending = np.zeros(num_envs, bool)  # ended: the next step starts anew
        self._ids = [new_ids() for _ in range(num_envs)]
        self._env_t = np.zeros(num_envs, np.int64)
        self._returns = np.zeros((num_envs, 2))
        self._started = np.zeros(num_envs)  # wall clock, s

    def start(self, seed: int | None) -> None:
        """New episodes in every game; ``seed`` as
        :meth:`zeb.train.selfplay.games.BothSides.start` takes it."""
        self.games.start(seed)
        self._raw = self.games.batch.observations()
        self._observations = self.games.observe(self._raw)
        if self.league is not None:
            self.league.draw()
        self._pending[:] = False
        self._ids = [new_ids() for _ in range(self.games.num_envs)]
        self._env_t[:] = 0
        self._returns[:] = 0.0
        self._started[:] = time.time()

    def collect(self, num_timesteps: int, act: Act, to_game: ToGame) -> Played:
        """Plays the games for ``num_timesteps`` time steps (each game's step counts one),
        the learning sides' actions drawn by ``act`` and played as ``to_game`` makes them."""
        games = self.games
        num_envs = games.num_envs
        observations, active, stepped, frozen = [self._observations], [], [], []
        steps = 0
        while steps < num_timesteps:
            playing = ~self._pending
            normalised = np.zeros((num_envs, 2, 3), np.float32)
            drawn = act(self._observations[playing])
            normalised[playing] = to_game(drawn[0])
            actions = games.raw_actions(normalised)
            if self.league is not None:
                frozen.append(self.league.frozen.copy())
                self.league.play(self._raw, actions)
            report = games.batch.play(actions)
            self._raw = report.observations
            self._observations = games.observe(self._raw)
            observations.append(self._observations)
            active.append(playing)
            stepped.append((*drawn, report))
            if self.league is not None and not playing.all():
                self.league.draw(np.flatnonzero(~playing))  # the games that started anew
            self._pending = report.terminations | report.truncations
            steps += int(playing.sum())
        sides = np.stack(frozen) if frozen else np.full(np.shape(active), SELF_PLAY)
        chunks, ended = self._chunks(np.stack(observations), np.stack(active), sides, stepped)
        return Played(chunks, steps, ended)

    def _chunks(
        self,
        observations: NDArray[np.float32],
        active: NDArray[np.bool_],
        frozen: NDArray[np.intp],
        stepped: list,
    ) -> tuple[list[Chunk], list[tuple[int, Ended]]]:
        """Each game's chunks in the fragment, and the episodes that ended with the step they
        ended at; carries the unfinished ones over.

        ``frozen[t, g]`` is game g's frozen side in step t; that side does not learn.
        """
        steps, games = active.shape
        actions = np.zeros((steps, games, 2, 3), np.float32)
        logp = np.zeros((steps, games, 2), np.float32)
        inputs = np.zeros((steps, games, 2, stepped[0][2].shape[-1]), np.float32)
        for t, (drawn, drawn_logp, drawn_inputs, _) in enumerate(stepped):
            actions[t, active[t]] = drawn
            logp[t, active[t]] = drawn_logp
            inputs[t, active[t]] = drawn_inputs
        rewards = np.stack([report.rewards for *_, report in stepped])
        terminated = np.stack([report.terminations for *_, report in stepped])
        truncated = np.stack([report.truncations for *_, report in stepped])
        done = terminated | truncated
        ends = [report for *_, report in stepped]
        chunks: list[Chunk] = []
        ended: list[tuple[int, Ended]] = []  # with the step each ended at
        for game in range(games):
            # A step where the game was not active started a new episode from its observation.
            starts = [0] if active[0, game] else []
            starts += (np.flatnonzero(~active[:, game]) + 1).tolist()
            for start in starts:
                if start > 0 and not active[start - 1, game]:
                    self._begin(game)
                ending = np.flatnonzero(done[start:, game])
                stop = start + int(ending[0]) + 1 if len(ending) else steps
                if stop == start:
                    continue
                chunk = Chunk(
                    self._ids[game],
                    int(self._env_t[game]),
                    observations[start : stop + 1, game],
                    actions[start:stop, game],
                    logp[start:stop, game],
                    inputs[start:stop, game],
                    rewards[start:stop, game],
                    bool(terminated[stop - 1, game]),
                    bool(truncated[stop - 1, game]),
                    tuple(side.agent for side in SIDES if side.index != frozen[start, game]),
                )
                self._env_t[game] += stop - start
                self._returns[game] += chunk.rewards.sum(axis=0)
                chunks.append(chunk)
                if chunk.terminated or chunk.truncated:
                    self_play = frozen[start, game] == SELF_PLAY
                    ended.append((stop, self._ended(game, ends[stop - 1], self_play)))
        return chunks, ended

    def _begin(self, game: int) -> None:
        self._ids[game] = new_ids()
        self._env_t[game] = 0
        self._returns[game] = 0.0
        self._started[game] = time.time()

    def _ended(self, game: int, report: Any, self_play: bool) -> Ended:
        return Ended(
            int(self._env_t[game]),
            self._returns[game].copy(),
            time.time() - self._started[game],
            bool(report.captured[game]),
            report.fuel_left[game].copy(),
            self_play,
        )
