"""Both sides of N games flown by policies, stepped in C++: the two-sided twin of
:class:`~zeb.engine.side_engine.SideEngine`, under the tournaments and evaluations.

Each policy reads the observation kind it declares (the games observe the widest); one native
call steps every game; the step's whole numeric report comes out. A game whose episode ended
starts its next one at the next step (next-step autoreset), and both policies forget it then.
"""

from __future__ import annotations

from typing import Any, Callable

import numpy as np
from numpy.typing import NDArray

from zeb.core.batch import BatchEnv, BatchReport
from zeb.core.game_spec import GameSpec
from zeb.core.seeded_games import SeededGames
from zeb.core.sides import EVADER, PURSUER
from zeb.policies import Policy, observation_for, resolve_policy, seen_by

__all__ = ["PairEngine"]


class PairEngine:
    """``num_envs`` games of ``game`` (the default game by default), ``pursuer`` against
    ``evader``: policies, plain functions or policy names, flying their own sides.

    ``num_threads`` are the batch's worker threads (the number of cores by default).
    """

    def __init__(
        self,
        num_envs: int,
        pursuer: Policy | Callable[..., Any] | str,
        evader: Policy | Callable[..., Any] | str,
        game: GameSpec | None = None,
        *,
        num_threads: int | None = None,
    ) -> None:
        game = GameSpec() if game is None else game
        self.pursuer = resolve_policy(pursuer, PURSUER, game)
        self.evader = resolve_policy(evader, EVADER, game)
        played = game.observed_as(observation_for(self.pursuer, self.evader))
        self._games = SeededGames(num_envs, played, num_threads)
        self._raw = self._games.batch.observations()

    @property
    def batch(self) -> BatchEnv:
        """The games themselves."""
        return self._games.batch

    def start(self, seed: int | None) -> NDArray[np.float64]:
        """New episodes in every game, as :meth:`~zeb.core.seeded_games.SeededGames.start`
        plays them; the policies forget every game but keep their own seeding. Returns the raw
        observations (N, 2, K)."""
        self._raw = self._games.start(seed)
        self.pursuer.reset()
        self.evader.reset()
        return self._raw

    def step(self) -> BatchReport:
        """One step of every game with both policies' actions; raises RuntimeError before
        :meth:`start`."""
        if not self._games.started:
            raise RuntimeError("step() called with no episode running: call start() first")
        batch = self._games.batch
        restarted = np.flatnonzero(batch.autoreset_pending())
        actions = np.stack(
            [
                self.evader(seen_by(self.evader, self._raw[:, EVADER.index])),
                self.pursuer(seen_by(self.pursuer, self._raw[:, PURSUER.index])),
            ],
            axis=1,
        )
        report = batch.play(actions)
        self._raw = report.observations
        if len(restarted):
            # Those games started anew: the jump to a new episode is never read as motion.
            self.pursuer.reset(rows=restarted)
            self.evader.reset(rows=restarted)
        return report
