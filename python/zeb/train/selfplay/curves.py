"""A self-play run's pictures, drawn from its records: learning curves and ratings."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any

from zeb.core.sides import SIDES
from zeb.evaluation.baselines import BASELINE_EVADER, BASELINE_PURSUER
from zeb.evaluation.ladder import TRAINED
from zeb.train.selfplay.progress import EVALUATION, PROGRESS, read_records
from zeb.viz.learning_curve import CURVE_PNG, save_learning_curve
from zeb.viz.rating_curve import RATINGS_PNG, save_rating_curve

__all__ = ["CURVE_PNG", "RATINGS_PNG", "save_selfplay_curve"]


def save_selfplay_curve(out: str | os.PathLike[str]) -> Path:
    """Draw ``OUT/learning_curve.png`` and ``OUT/ratings.png`` from the run's progress and
    evaluation files.

    The learning curve: the capture rates of self-play (the last 100 training episodes), of the
    trained pursuer against the passive evader and of the closing pursuer against the trained
    evader, and the pursuer's mean return in each, against environment steps. The ratings:
    each trained side's rating with its 95 % interval, and the rating of the top scripted
    level of each side, at every evaluation. Returns the learning curve's path.
    """
    out_dir = Path(out)
    progress = read_records(out_dir / PROGRESS)
    evaluations = read_records(out_dir / EVALUATION)
    trained = [
        (f"pursuer vs {BASELINE_EVADER}", "captures_vs_passive", "return_vs_passive"),
        (f"{BASELINE_PURSUER} vs evader", "captures_by_closing", "return_by_closing"),
    ]
    self_steps = [line["env_steps"] for line in progress]
    eval_steps = [line["env_steps"] for line in evaluations]
    capture_rates = {"self-play": (self_steps, [line["capture_rate"] for line in progress])}
    returns = {"self-play": (self_steps, [line["return_pursuer"] for line in progress])}
    for label, captures, returned in trained:
        capture_rates[label] = (eval_steps, [e[captures] / e["episodes"] for e in evaluations])
        returns[label] = (eval_steps, [e[returned] for e in evaluations])
    path = out_dir / CURVE_PNG
    save_learning_curve(
        path,
        "zeb train --backend ray: self-play and against fixed baselines",
        capture_rates,
        returns,
        "pursuer return",
    )
    _save_ratings(out_dir / RATINGS_PNG, [e for e in evaluations if "ratings" in e])
    return path


def _save_ratings(path: Path, evaluations: list[dict[str, Any]]) -> None:
    if not evaluations:
        return
    steps = [e["env_steps"] for e in evaluations]
    rated, references = {}, {}
    for side in (side.role for side in SIDES):
        of_side = [[r for r in e["ratings"] if r["side"] == side] for e in evaluations]
        trained = [next(r for r in rs if r["policy"] == TRAINED) for rs in of_side]
        rated[f"trained {side}"] = (
            (steps, [r["rating"] for r in trained]),
            [r["rating_low"] for r in trained],
            [r["rating_high"] for r in trained],
        )
        top = [rs[-1] for rs in of_side]
        references[f"{top[-1]['policy']} ({side})"] = (steps, [r["rating"] for r in top])
    save_rating_curve(
        path, "zeb train --backend ray: ratings against the scripted ladders", rated, references
    )
