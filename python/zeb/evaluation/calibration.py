"""A scenario's balance as one setting varies, between the strongest players of both sides.

:func:`calibrate` plays the same pursuers against the same evaders at every value of one
setting, on top of a scenario, the players flying as they do in that scenario (its tuned
constants and its shipped agents: the game names the scenario, whatever the setting). At each
value the balance is the strongest pursuer's captures of the evader hardest for it: the pursuer
whose fewest captures of any evader are the most (:attr:`CalibrationPoint.balance`).
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

from zeb.core.game_spec import GameSpec
from zeb.evaluation.tournament import PairResult, Tournament, run_tournament

__all__ = ["CalibrationPoint", "calibrate"]


@dataclass(frozen=True)
class CalibrationPoint:
    """The tournament played at one value of the setting."""

    value: float
    tournament: Tournament

    @property
    def balance(self) -> PairResult:
        """The strongest pursuer against the evader that it catches least (the first of
        equals, in the tournament's order)."""

        def captures(pair: PairResult) -> int:
            return pair.summary.captures

        return max((min(row, key=captures) for row in self.tournament.pairs), key=captures)


def calibrate(
    scenario: str,
    key: str,
    values: Sequence[float],
    pursuers: Sequence[str],
    evaders: Sequence[str],
    *,
    episodes: int,
    seed: int,
) -> list[CalibrationPoint]:
    """Every pursuer against every evader in ``scenario`` with setting ``key`` at each of
    ``values``, ``episodes`` games each from ``seed`` on (as
    :func:`~zeb.evaluation.tournament.run_tournament` plays them)."""
    return [
        CalibrationPoint(
            value,
            run_tournament(
                pursuers, evaders, episodes, seed, GameSpec(scenario, {key: value}), num_threads=1
            ),
        )
        for value in values
    ]
