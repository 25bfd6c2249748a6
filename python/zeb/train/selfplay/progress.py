"""A self-play run's records: a line per iteration and per evaluation, in JSON Lines files.

Each iteration's :class:`Progress` is a line of ``OUT/progress.jsonl``; each evaluation, the
baselines' (:class:`zeb.evaluation.baselines.BaselineEvaluation`) with both sides' ratings
against the ladders (:class:`zeb.evaluation.ladder.LadderRatings`), a line of
``OUT/evaluation.jsonl``. Every record also has a console line (``line()``).
"""

from __future__ import annotations

import json
from dataclasses import asdict, dataclass
from pathlib import Path
from typing import Any, Union

from zeb.core.files import append_line
from zeb.evaluation.baselines import BaselineEvaluation
from zeb.evaluation.ladder import LadderRatings
from zeb.train.runs import RAY_EVALUATION, RAY_PROGRESS

__all__ = [
    "EVALUATION",
    "PROGRESS",
    "Progress",
    "Record",
    "append_evaluation",
    "append_progress",
    "read_records",
]

PROGRESS = RAY_PROGRESS
"""The file of a line per iteration."""
EVALUATION = RAY_EVALUATION
"""The file of a line per evaluation."""


@dataclass(frozen=True)
class Progress:
    """One training iteration's statistics, means over the last 100 (self-play) episodes."""

    iteration: int
    env_steps: int
    episodes: int
    capture_rate: float
    return_pursuer: float
    return_evader: float
    fuel_left_pursuer: float  # km/s at the episode's end
    fuel_left_evader: float
    seconds: float  # since training started

    def line(self) -> str:
        """The console line: step count, capture rate, both sides' returns and fuel left, of
        the exploring policies' self-play, named so: the evaluation lines are the saved ones'."""
        return (
            f"iter {self.iteration:4d}  steps {self.env_steps:9d}  self-play (exploring): "
            f"capture {self.capture_rate:6.1%}  return pursuer {self.return_pursuer:9.2f}  "
            f"evader {self.return_evader:9.2f}  fuel left pursuer {self.fuel_left_pursuer:.4f}  "
            f"evader {self.fuel_left_evader:.4f} km/s  {self.seconds:7.1f} s"
        )


Record = Union[Progress, BaselineEvaluation, LadderRatings]
"""What a run reports: every iteration's progress, every evaluation and every rating."""


def append_progress(out: Path, progress: Progress) -> None:
    """Add ``progress`` to ``OUT/progress.jsonl``."""
    _append(out / PROGRESS, asdict(progress))


def append_evaluation(out: Path, evaluation: BaselineEvaluation, rated: LadderRatings) -> None:
    """Add an evaluation and its ratings to ``OUT/evaluation.jsonl``: the evaluation's fields
    and ``ratings``, a list of :meth:`zeb.evaluation.ratings.Ratings.records`."""
    _append(out / EVALUATION, {**asdict(evaluation), "ratings": rated.ratings.records()})


def read_records(path: Path) -> list[dict[str, Any]]:
    """The records of a JSON Lines file, none if it does not exist."""
    return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []


def _append(path: Path, record: dict[str, Any]) -> None:
    append_line(path, json.dumps(record))
