"""What ``zeb train`` reports as it trains: the curve's points, the progress line, the picture.

Two kinds of point make the learning curve (``curve.json`` in each checkpoint):

- the exploring policy's, after every rollout: the capture rate, return and fuel of the last
  100 training episodes, played with PPO's random exploration (``capture_rate``, ``return``,
  ``fuel``);
- the saved policy's, at every tenth of the run and at its end: the policy as the run saves it
  (its deterministic mean action) playing the run's opponent on held-out games, the first
  episodes of the seeds from ``seed + PROGRESS_SEED_OFFSET`` on, which neither training nor
  the final evaluation plays (``held_out_capture_rate``, ``held_out_games``;
  :mod:`zeb.evaluation.baselines`).

Each point has its ``steps``; a curve of an earlier zeb has exploring points only.
"""

from __future__ import annotations

from collections.abc import Sequence
from pathlib import Path
from typing import Any

from zeb.core.sides import side_of
from zeb.evaluation.baselines import PROGRESS_SEED_OFFSET, evaluate_policy
from zeb.policies import Policy
from zeb.viz.learning_curve import save_learning_curve

__all__ = [
    "HELD_OUT_CAPTURE_RATE",
    "HELD_OUT_GAMES",
    "Point",
    "held_out_point",
    "latest",
    "opponent_of",
    "progress_line",
    "save_curve",
]

Point = dict[str, float]
"""A point of the learning curve: numbers by name, ``steps`` among them."""
HELD_OUT_CAPTURE_RATE, HELD_OUT_GAMES = "held_out_capture_rate", "held_out_games"
_EXPLORING = "capture_rate"
_EXPLORING_LABEL = "exploring (last 100 training episodes)"


def opponent_of(config: Any) -> str:
    """The policy the run's learner plays against: ``--opponent``, or the side's default."""
    return config.opponent or side_of(config.side).other.default_opponent


def held_out_point(policy: Policy, config: Any, steps: int) -> Point:
    """``policy``, the run's policy as saved after ``steps`` steps, against the run's opponent
    on ``config.held_out_games`` held-out games of the run's game.

    ``config`` is the run's :class:`~zeb.train.sb3.trainer.TrainConfig`.
    """
    opponent = opponent_of(config)
    summary = evaluate_policy(
        policy,
        config.side,
        [opponent],
        episodes=config.held_out_games,
        seed=config.seed,
        game=config.game,
        seed_offset=PROGRESS_SEED_OFFSET,
    )[opponent]
    return {
        "steps": float(steps),
        HELD_OUT_CAPTURE_RATE: summary.captures / summary.episodes,
        HELD_OUT_GAMES: float(summary.episodes),
    }


def latest(curve: Sequence[Point], key: str) -> Point | None:
    """The last point of ``curve`` that has ``key``, if any."""
    return next((point for point in reversed(curve) if key in point), None)


def progress_line(
    config: Any, steps: int, curve: Sequence[Point], episodes: int, held_out: Point | None
) -> str:
    """The console line at ``steps``: the exploring policy's last figures (over ``episodes``
    training episodes) and the saved policy's on held-out games, each named as such."""
    parts = [f"zeb train {config.side}: {steps} of {config.planned_steps} steps"]
    exploring = latest(curve, _EXPLORING)
    if exploring is not None:
        parts.append(
            f"exploring: capture rate {exploring[_EXPLORING]:.0%}, return "
            f"{exploring['return']:.1f} (last {episodes} training episodes)"
        )
    if held_out is not None:
        parts.append(
            f"saved policy: capture rate {held_out[HELD_OUT_CAPTURE_RATE]:.0%} "
            f"({held_out[HELD_OUT_GAMES]:.0f} held-out games against {opponent_of(config)})"
        )
    return "; ".join(parts)


def save_curve(path: Path, config: Any, curve: Sequence[Point]) -> None:
    """Draw ``curve`` to ``path``: both kinds of capture rate above, the exploring return
    below."""
    exploring = [point for point in curve if _EXPLORING in point]
    held_out = [point for point in curve if HELD_OUT_CAPTURE_RATE in point]
    steps = [point["steps"] for point in exploring]
    captures = {_EXPLORING_LABEL: (steps, [point[_EXPLORING] for point in exploring])}
    if held_out:
        games = f"{held_out[-1][HELD_OUT_GAMES]:.0f} held-out games"
        captures[f"saved policy (deterministic), {games}"] = (
            [point["steps"] for point in held_out],
            [point[HELD_OUT_CAPTURE_RATE] for point in held_out],
        )
    title = f"zeb train --side {config.side} against {opponent_of(config)}"
    save_learning_curve(
        path,
        title if held_out else f"{title}: {_EXPLORING_LABEL}",  # a legend needs two series
        captures,
        {_EXPLORING_LABEL: (steps, [point["return"] for point in exploring])},
        f"{config.side} return",
    )
