"""One side of N games against a policy, stepped in C++: the engine under every batched adapter.

The learner's raw actions go in; the opponent's come from its policy, which reads the
observation kind it declares (:func:`zeb.policies.seen_by`), so a policy trained on the full
observation flies the opponent of a learner that sees the game's 12 values and the other way
round; one native call steps every game; out come the learner's raw observations of its own
kind, its rewards, the end flags and the step's whole numeric report
(:class:`zeb.core.batch.BatchReport`: both sides' rewards, outcomes, distances, fuel and each
game's clock).

A game whose episode ended starts its next one as ``autoreset_mode`` says, Gymnasium's three
modes by their names:

- :data:`NEXT_STEP`: at the next step, which ignores the game's actions and reports the new
  episode's first observation, rewards 0 and both flags false (the batch's own way);
- :data:`SAME_STEP`: in the step that ended it, which reports the new episode's first
  observation and keeps the last one of the old in :attr:`SideStep.final_observations`;
- :data:`DISABLED`: only when the caller resets it with :meth:`SideEngine.reset_games`;
  stepping a game that ended without resetting it is refused.

Whenever a game starts anew, the opponent forgets it (``reset(rows=...)``), as at a reset.
The Gymnasium vector environments (:mod:`zeb.envs.vector`) and Stable-Baselines3's
``VecEnv`` (:mod:`zeb.train.sb3.vec_env`) are thin adapters over this engine.
"""

from __future__ import annotations

from typing import Any, Callable, NamedTuple

import numpy as np
from numpy.typing import ArrayLike, NDArray

from zeb.core.batch import BatchEnv, BatchReport
from zeb.core.game_spec import GameSpec
from zeb.core.observations import observation_size, widest_observation
from zeb.core.seeded_games import SeededGames
from zeb.core.sides import Side
from zeb.policies import Policy, resolve_policy, seen_by

__all__ = ["AUTORESET_MODES", "DISABLED", "NEXT_STEP", "SAME_STEP", "SideEngine", "SideStep"]

NEXT_STEP, SAME_STEP, DISABLED = "NextStep", "SameStep", "Disabled"
AUTORESET_MODES: tuple[str, ...] = (NEXT_STEP, SAME_STEP, DISABLED)
"""The autoreset modes, named as ``gymnasium.vector.AutoresetMode``'s values."""


class SideStep(NamedTuple):
    """One step of every game, as the learner sees it."""

    observations: NDArray[np.float64]
    """(N, K) the learner's raw observations of its kind; a game that started anew in this
    step shows its new episode's first."""
    rewards: NDArray[np.float64]
    """(N,) the learner's rewards."""
    terminations: NDArray[np.bool_]
    truncations: NDArray[np.bool_]
    report: BatchReport
    """The whole step as the games reported it, before a same-step autoreset."""
    restarted: NDArray[np.intp]
    """The games that started a new episode in this step."""
    final_observations: NDArray[np.float64] | None
    """With :data:`SAME_STEP`, (N, K): the learner's last observations of the episodes that
    ended (rows :attr:`restarted`); None otherwise."""


class SideEngine:
    """The side ``side`` of ``num_envs`` games of ``game`` learns; ``opponent`` flies the other.

    ``game`` (:class:`~zeb.core.game_spec.GameSpec`, the default game by default) names the
    learner's observation kind; ``opponent`` is a policy, a policy's name, or None for the
    other side's default opponent; ``num_threads`` are the batch's worker threads (the number
    of cores by default). Raises ValueError for an unknown autoreset mode or policy name.
    """

    STATE_FIELDS: tuple[str, ...] = ("_raw",)
    """What the engine keeps between steps besides its games and its opponent, for checkpoints
    (:mod:`zeb.policies.state`): the last raw observations."""

    def __init__(
        self,
        num_envs: int,
        side: Side,
        opponent: Policy | Callable[..., Any] | str | None = None,
        game: GameSpec | None = None,
        *,
        autoreset_mode: str = NEXT_STEP,
        num_threads: int | None = None,
    ) -> None:
        if autoreset_mode not in AUTORESET_MODES:
            raise ValueError(
                f"unknown autoreset mode {autoreset_mode!r} (choose from "
                f"{', '.join(AUTORESET_MODES)})"
            )
        game = GameSpec() if game is None else game
        self.game_spec = game
        """The game the learner plays, and observes as ``game.observation``."""
        self.side = side
        self.autoreset_mode = autoreset_mode
        self.observation = game.observation
        self._size = observation_size(self.observation)
        other = side.other
        self.opponent: Policy = resolve_policy(
            other.default_opponent if opponent is None else opponent, other, game
        )
        # The games observe the widest kind either side reads; each side reads its own part.
        played = game.observed_as(widest_observation(self.opponent.observation, game.observation))
        self._games = SeededGames(num_envs, played, num_threads)
        self._raw = self._games.batch.observations()

    @property
    def batch(self) -> BatchEnv:
        """The games themselves, for example to read or set satellite states."""
        return self._games.batch

    @property
    def num_envs(self) -> int:
        return self._games.batch.num_envs

    @property
    def scenario(self) -> str:
        """The scenario played."""
        return self.game_spec.scenario

    @property
    def started(self) -> bool:
        """Whether :meth:`start` has run."""
        return self._games.started

    def resume(self, started: bool) -> None:
        """Go on from restored games and :attr:`STATE_FIELDS`: ``started`` is whether the saved
        engine had started."""
        self._games.started = started

    def start(self, seed: int | None) -> NDArray[np.float64]:
        """New episodes in every game, as :meth:`SeededGames.start` plays them; the opponent
        starts anew with ``seed``. Returns the learner's raw observations (N, K)."""
        self._raw = self._games.start(seed)
        self.opponent.reset(seed)
        return self.observations()

    def raw_observations(self) -> NDArray[np.float64]:
        """Both sides' raw observations (N, 2, K) of the games' kind, the widest either reads."""
        return self._raw

    def observations(self) -> NDArray[np.float64]:
        """The learner's raw observations (N, K) after the last start, step or reset."""
        return self._raw[:, self.side.index, : self._size]

    def step(self, actions: ArrayLike) -> SideStep:
        """One step of every game with the learner's raw delta-v ``actions`` (N, 3) in km/s.

        Raises RuntimeError before :meth:`start`, and ValueError for actions (the learner's or
        the opponent's) of another shape or, with :data:`DISABLED`, for a game that ended and
        was not reset.
        """
        if not self.started:
            raise RuntimeError("step() called with no episode running: call reset() first")
        batch, side, other = self._games.batch, self.side.index, self.side.other.index
        pending = np.flatnonzero(batch.autoreset_pending())
        if self.autoreset_mode == DISABLED and len(pending):
            raise ValueError(
                f"games {', '.join(map(str, pending))} ended: reset them with "
                "reset(options={'reset_mask': mask}) before stepping them again"
            )
        both = np.empty((self.num_envs, 2, 3))
        both[:, side] = self._checked("actions", actions)
        # Read from the games, not kept: states set through the batch show at once.
        answer = self.opponent(seen_by(self.opponent, batch.observations()[:, other]))
        both[:, other] = self._checked(f"the {self.side.other.role}'s actions", answer)
        report = batch.play(both)
        raw, final = report.observations, None
        restarted = pending  # next-step autoresets; none are pending in the other modes
        if self.autoreset_mode == SAME_STEP:
            restarted = np.flatnonzero(report.terminations | report.truncations)
            if len(restarted):
                final = raw[:, side, : self._size]
                raw = batch.reset_ended()
        if len(restarted):
            self.opponent.reset(rows=restarted)
        self._raw = raw
        rewards = report.rewards[:, side]
        return SideStep(
            self.observations(),
            rewards,
            report.terminations,
            report.truncations,
            report,
            restarted,
            final,
        )

    def reset_games(self, mask: NDArray[np.bool_]) -> NDArray[np.float64]:
        """Start the next episode of the games where ``mask`` (N,) is true; the opponent
        forgets them. Returns the learner's raw observations (N, K)."""
        self._raw = self._games.batch.reset_games(mask)
        self.opponent.reset(rows=np.flatnonzero(mask))
        return self.observations()

    def _checked(self, name: str, actions: ArrayLike) -> NDArray[np.float64]:
        array = np.asarray(actions, dtype=np.float64)
        if array.shape != (self.num_envs, 3):
            raise ValueError(
                f"{name} must have shape (N, 3) = ({self.num_envs}, 3), got {array.shape}"
            )
        return array
