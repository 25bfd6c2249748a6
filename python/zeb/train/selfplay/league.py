"""The league: each side trains against its opponent's current policy, past ones and scripts.

Self-play alone lets both sides drift together: each learns to beat the other's current
policy only. In a league each game draws, at the start of every episode, whom it is played
between (:class:`League`): both current policies (self-play, both sides learn from the game),
or one side's current policy against a frozen player of the other side, one of

- its snapshots: copies of that side's past policies, taken at the run's checkpoints
  (the last few kept), played as NumPy networks (:class:`zeb.policies.npz_file.MLPPolicy`);
- the scripted policies of some levels of its ladder (:mod:`zeb.policies.registry`),

and then only the learning side's steps are trained on. :class:`LeagueOpponents` keeps the
draws and plays the frozen players for one sampler's games
(:class:`zeb.train.selfplay.sampler.ArraySampler`).
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBSettings
from zeb.core.sides import PURSUER, SIDES, Side, side_of
from zeb.policies import LADDER, REGISTRY, make_policy, reset_policy, seen_by
from zeb.policies.protocol import Policy, Rows, Seed

__all__ = ["LEAGUE_LEVELS", "SELF_PLAY", "League", "LeagueOpponents"]

SELF_PLAY = -1
"""The frozen side of a self-play game: none."""

LEAGUE_LEVELS: tuple[int, ...] = (3, 4)
"""The ladder levels a league plays by default, the top two of :data:`zeb.policies.LADDER`:
``closing`` and ``intercept_tuned`` for pursuers, ``flee`` and ``dodge_tuned`` for evaders."""


@dataclass(frozen=True)
class League:
    """How the games of a league draw their players.

    At the start of every episode a game is self-play with probability ``self_play``. Otherwise
    one side, either with probability one half, is frozen and plays one of its frozen players,
    all equally likely: the scripted policies of ``levels`` of its ladder and its last
    ``snapshots`` snapshots. Raises ValueError for a share outside [0, 1], a negative number
    of snapshots or a level without a scripted policy.
    """

    self_play: float = 0.5
    snapshots: int = 3
    levels: tuple[int, ...] = LEAGUE_LEVELS

    def __post_init__(self) -> None:
        if not 0.0 <= self.self_play <= 1.0:
            raise ValueError(f"self_play must lie in [0, 1], got {self.self_play}")
        if self.snapshots < 0:
            raise ValueError(f"snapshots must not be negative, got {self.snapshots}")
        scripted = [level for level, pursuer, _ in LADDER if REGISTRY[pursuer].scripted]
        for level in self.levels:
            if level not in scripted:
                raise ValueError(f"no scripted ladder level {level} (levels {scripted})")
        object.__setattr__(self, "levels", tuple(self.levels))

    def scripted(self, side: Side | str) -> list[str]:
        """The names of ``side``'s scripted players, lowest level first."""
        column = 1 if side_of(side) is PURSUER else 2
        return [row[column] for row in LADDER if row[0] in self.levels]


class LeagueOpponents:
    """Each of ``num_envs`` games' frozen side and player, and the frozen players' actions.

    ``frozen[g]`` is the index (:class:`zeb.core.sides.Side`'s) of game g's frozen side, or
    :data:`SELF_PLAY`, and ``players[g]`` its frozen player (None in self-play). The games
    observe ``observation`` (raw rows of that kind) under ``settings``; ``seed`` seeds the
    draws, which take the same random numbers per game whatever the players, so that the same
    episode starts draw the same kinds of game.
    """

    def __init__(
        self,
        league: League,
        settings: ZEBSettings,
        observation: str,
        num_envs: int,
        seed: Seed = None,
    ) -> None:
        self.league = league
        self._observation = observation
        self._rng = np.random.default_rng(seed)
        self._scripted = [
            [make_policy(name, side, settings) for name in league.scripted(side)] for side in SIDES
        ]
        self._snapshots: list[list[Policy]] = [[] for _ in SIDES]
        self.frozen = np.full(num_envs, SELF_PLAY, np.intp)
        self.players: list[Policy | None] = [None] * num_envs

    def set_snapshots(self, snapshots: Mapping[str, Sequence[Policy]]) -> None:
        """Replace each side's snapshots (by role). Games playing an old one play it to the end."""
        for side in SIDES:
            self._snapshots[side.index] = list(snapshots.get(side.role, ()))

    def snapshot_counts(self) -> dict[str, int]:
        """How many snapshots of each side (by role) the games draw from."""
        return {side.role: len(self._snapshots[side.index]) for side in SIDES}

    def draw(self, rows: Rows = None) -> None:
        """Draw anew for the games ``rows`` (None: all), which start new episodes."""
        games = np.arange(len(self.frozen)) if rows is None else np.asarray(rows, np.intp)
        self_play = self._rng.random(len(games)) < self.league.self_play
        sides = self._rng.integers(0, len(SIDES), len(games))
        picks = self._rng.random(len(games))
        for game, alone, side, pick in zip(games, self_play, sides, picks):
            pool = self._scripted[side] + self._snapshots[side]
            if alone or not pool:
                self.frozen[game], self.players[game] = SELF_PLAY, None
            else:
                self.frozen[game], self.players[game] = side, pool[int(pick * len(pool))]
        for policies in self._scripted:
            for policy in policies:
                reset_policy(policy, rows=None if rows is None else games)

    def play(self, observations: NDArray[np.float64], actions: NDArray[np.float64]) -> None:
        """Put the frozen players' raw delta-v into ``actions`` (N, 2, 3), in place.

        ``observations`` (N, 2, K) are the games' raw ones. A scripted player answers for every
        game when any plays it, so that it keeps its memory of each game from the game's start.
        """
        for side in SIDES:
            rows = observations[:, side.index]
            games = np.flatnonzero(self.frozen == side.index)
            players = {id(self.players[game]): self.players[game] for game in games}
            for player in players.values():
                mine = [game for game in games if self.players[game] is player]
                if any(player is script for script in self._scripted[side.index]):
                    answers = player(seen_by(player, rows))[mine]
                else:
                    answers = player(seen_by(player, rows[mine]))
                actions[mine, side.index] = answers
