"""A mixture of policies: each game draws one of them at its start and plays it to its end.

Given as ``"closing,intercept"`` wherever a policy name is taken (for example
``zeb train --opponent closing,intercept``), so a learner meets several opponents in one run.
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
from numpy.typing import NDArray

from zeb.core.sides import Side
from zeb.policies.baselines import observation_for, reset_policy, seen_by
from zeb.policies.protocol import Policy, Rows, Seed, as_policy

__all__ = ["PolicyMixture", "mixture_seeds"]


def mixture_seeds(seed: Seed, members: int) -> list[np.random.SeedSequence]:
    """Independent seeds for each of ``members`` policies and, last, for the draws."""
    return np.random.SeedSequence(seed).spawn(members + 1)


class PolicyMixture:
    """``policies`` drawn per game with equal chances, anew whenever a game starts anew.

    Vectorised like the baselines: called with one observation (K,) or a batch (N, K) of the
    widest kind its members read (:attr:`observation`), of which each member reads its own. Every
    member sees every game's observations at every step, so each keeps the memory of the
    motion it needs when a game draws it next; the mixture answers each game with its own
    member's delta-v. ``seed`` seeds the draws; ``reset(seed=s)`` reseeds the members and the
    draws from ``s`` (:func:`mixture_seeds`), ``reset(rows=...)`` draws again for those games.
    """

    def __init__(self, policies: Sequence[Policy], seed: Seed = None) -> None:
        if len(policies) < 2:
            raise ValueError("a policy mixture needs at least two policies")
        self.policies = [as_policy(member) for member in policies]
        self.observation = observation_for(*self.policies)
        """The widest kind its members read; each member reads its own part of it."""

        self._rng = np.random.default_rng(seed)
        self._choice: NDArray[np.intp] | None = None  # each game's member, drawn when first seen

    @property
    def side(self) -> Side | None:
        """The side its members fly, if they all name the same one; else None."""
        sides = {member.side for member in self.policies}
        return sides.pop() if len(sides) == 1 else None

    def __call__(self, observation: NDArray[np.float64]) -> NDArray[np.float64]:
        observations = np.asarray(observation, dtype=np.float64)
        rows = np.atleast_2d(observations)
        if self._choice is None or len(self._choice) != len(rows):
            self._choice = self._draw(len(rows))
        answers = np.stack(
            [np.asarray(member(seen_by(member, rows)), np.float64) for member in self.policies]
        )
        chosen = answers[self._choice, np.arange(len(rows))]
        return chosen[0] if observations.ndim == 1 else chosen

    def reset(self, seed: Seed = None, rows: Rows = None) -> None:
        seeds = mixture_seeds(seed, len(self.policies)) if seed is not None else None
        for number, policy in enumerate(self.policies):
            reset_policy(policy, None if seeds is None else seeds[number], rows)
        if rows is None:
            if seeds is not None:
                self._rng = np.random.default_rng(seeds[-1])
            self._choice = None
        elif self._choice is not None:
            picked = np.asarray(rows, dtype=np.intp)
            self._choice[picked] = self._draw(len(picked))

    def _draw(self, count: int) -> NDArray[np.intp]:
        return self._rng.integers(0, len(self.policies), size=count)
