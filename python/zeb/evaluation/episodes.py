"""Play whole episodes with policies and summarise them: the engine of ``zeb run``."""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import asdict, dataclass

import numpy as np

from zeb.core.game import Game
from zeb.core.rules import CAPTURE, FUEL_OUT, TIME_LIMIT
from zeb.core.scenarios import DEFAULT_SCENARIO
from zeb.core.sides import EVADER, PURSUER
from zeb.evaluation.tables import counted
from zeb.policies import Policy, as_policy, policy_action, seen_by

__all__ = [
    "EpisodeResult",
    "Summary",
    "play_episode",
    "summary_text",
]


@dataclass(frozen=True)
class EpisodeResult:
    """How one episode ended, as :func:`play_episode` reports it."""

    outcome: (
        str  # zeb.core.rules.CAPTURE, FUEL_OUT (the pursuer's budget ran out first) or TIME_LIMIT
    )
    time: float  # simulated seconds at the end of the episode
    pursuer_fuel_spent: float  # km/s
    evader_fuel_spent: float  # km/s
    closest_approach: float  # smallest distance at a step's end or the start, km
    pursuer_return: float  # sum of the pursuer's rewards


def play_episode(game: Game, pursuer: Policy, evader: Policy) -> EpisodeResult:
    """Play the game's next episode to its end (see :meth:`Game.reset`) and report it.

    The game must record its track (``Game(..., record_track=True)``) and observe as
    :func:`zeb.policies.observation_for` the two policies says.
    """
    observations = game.reset()
    pursuer, evader = as_policy(pursuer, PURSUER), as_policy(evader, EVADER)
    pursuer.reset()
    evader.reset()
    while True:
        actions = np.stack(
            [
                policy_action(evader, seen_by(evader, observations[0])),
                policy_action(pursuer, seen_by(pursuer, observations[1])),
            ]
        )
        result = game.step(actions)
        observations = result.observations
        if result.outcome is not None:
            break
    track = game.track
    (blue_start, red_start), (blue_end, red_end) = track.fuel_left[0], track.fuel_left[-1]
    return EpisodeResult(
        outcome=result.outcome,
        time=track.times[-1],
        pursuer_fuel_spent=red_start - red_end,
        evader_fuel_spent=blue_start - blue_end,
        closest_approach=min(track.distances),
        pursuer_return=math.fsum(track.pursuer_rewards),
    )


def _mean(values: Sequence[float]) -> float:
    return math.fsum(values) / len(values)


@dataclass(frozen=True)
class Summary:
    """What a set of episodes came to; means are over all episodes unless named otherwise."""

    episodes: int
    captures: int
    fuel_outs: int
    time_limits: int
    mean_time_to_capture_s: float | None  # over the captures; None without any
    mean_pursuer_fuel_spent_km_s: float
    mean_evader_fuel_spent_km_s: float
    mean_closest_approach_km: float
    min_closest_approach_km: float
    mean_pursuer_return: float

    @classmethod
    def of(cls, results: Sequence[EpisodeResult]) -> Summary:
        """The summary of one or more episodes; raises ValueError for none."""
        if not results:
            raise ValueError("a summary needs at least one episode")
        outcomes = [result.outcome for result in results]
        closest = [result.closest_approach for result in results]
        capture_times = [result.time for result in results if result.outcome == CAPTURE]
        return cls(
            episodes=len(results),
            captures=outcomes.count(CAPTURE),
            fuel_outs=outcomes.count(FUEL_OUT),
            time_limits=outcomes.count(TIME_LIMIT),
            mean_time_to_capture_s=_mean(capture_times) if capture_times else None,
            mean_pursuer_fuel_spent_km_s=_mean([r.pursuer_fuel_spent for r in results]),
            mean_evader_fuel_spent_km_s=_mean([r.evader_fuel_spent for r in results]),
            mean_closest_approach_km=_mean(closest),
            min_closest_approach_km=min(closest),
            mean_pursuer_return=_mean([r.pursuer_return for r in results]),
        )

    def as_dict(self) -> dict[str, float | int | None]:
        """The fields by name, as ``zeb run --json`` prints them."""
        return asdict(self)

    def table(self) -> str:
        """The summary as an aligned text table."""
        n = self.episodes

        def count(k: int) -> str:
            return f"{k} of {n} ({100.0 * k / n:.0f} %)"

        time_to_capture = (
            "-" if self.mean_time_to_capture_s is None else f"{self.mean_time_to_capture_s:.0f} s"
        )
        rows = [
            ("captures", count(self.captures)),
            ("fuel_outs", count(self.fuel_outs)),
            ("time_limits", count(self.time_limits)),
            ("mean time to capture", time_to_capture),
            (
                "mean fuel spent",
                f"pursuer {self.mean_pursuer_fuel_spent_km_s:.4f} km/s, "
                f"evader {self.mean_evader_fuel_spent_km_s:.4f} km/s",
            ),
            (
                "closest approach",
                f"mean {self.mean_closest_approach_km:.2f} km, "
                f"min {self.min_closest_approach_km:.2f} km",
            ),
            ("mean pursuer return", f"{self.mean_pursuer_return:.2f}"),
        ]
        width = max(len(label) for label, _ in rows)
        return "\n".join(f"{label:<{width}}  {value}" for label, value in rows)


def summary_text(
    summary: Summary, pursuer: str, evader: str, seed: int, scenario: str = DEFAULT_SCENARIO
) -> str:
    """A summary as ``zeb run`` prints it: a heading line and the table.

    The heading names the scenario unless it is the default.
    """
    episodes = counted(summary.episodes, "episode")
    heading = f"{episodes}, pursuer {pursuer}, evader {evader}, random_seed {seed}"
    if scenario != DEFAULT_SCENARIO:
        heading += f", scenario {scenario}"
    return f"{heading}\n{summary.table()}"
