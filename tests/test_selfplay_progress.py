"""A self-play run's records: their console lines, their files and the pictures drawn from them."""

from __future__ import annotations

import json
import math
from dataclasses import asdict

from zeb.evaluation.baselines import BaselineEvaluation
from zeb.evaluation.ladder import LadderRatings
from zeb.evaluation.ratings import Rating, Ratings
from zeb.train.selfplay.curves import save_selfplay_curve
from zeb.train.selfplay.progress import (
    Progress,
    append_evaluation,
    append_progress,
    read_records,
)

PROGRESS = Progress(
    iteration=3,
    env_steps=24576,
    episodes=1700,
    capture_rate=0.25,
    return_pursuer=-12.5,
    return_evader=12.5,
    fuel_left_pursuer=0.0312,
    fuel_left_evader=0.1,
    seconds=9.25,
)
EVALUATION = BaselineEvaluation(3, 24576, 50, 18, -852.75, 22, -315.625)
RATINGS = Ratings(
    tuple(
        Rating.of(side, policy, rating, 0.25)
        for side, policy, rating in [
            ("pursuer", "closing", 0.9),
            ("pursuer", "trained", -2.5),
            ("evader", "dodge", 4.2),
            ("evader", "trained", 1.0),
        ]
    )
)


def test_progress_line():
    assert PROGRESS.line() == (
        "iter    3  steps     24576  self-play (exploring): capture  25.0%  return pursuer"
        "    -12.50  evader     12.50"
        "  fuel left pursuer 0.0312  evader 0.1000 km/s      9.2 s"
    )


def test_records_land_as_json_lines_and_draw_the_run_s_pictures(tmp_path):
    assert read_records(tmp_path / "progress.jsonl") == []
    nan = Progress(**{**asdict(PROGRESS), "iteration": 4, "capture_rate": math.nan})
    for progress in (PROGRESS, nan):
        append_progress(tmp_path, progress)
    append_evaluation(tmp_path, EVALUATION, LadderRatings(3, 24576, RATINGS))

    lines = read_records(tmp_path / "progress.jsonl")
    assert lines[0] == asdict(PROGRESS) and math.isnan(lines[1]["capture_rate"])
    (evaluation,) = [json.loads(line) for line in (tmp_path / "evaluation.jsonl").open()]
    assert evaluation == {**asdict(EVALUATION), "ratings": RATINGS.records()}

    assert save_selfplay_curve(tmp_path) == tmp_path / "learning_curve.png"
    assert (tmp_path / "learning_curve.png").stat().st_size > 0
    assert (tmp_path / "ratings.png").stat().st_size > 0


def test_a_run_without_ratings_draws_no_ratings(tmp_path):
    append_progress(tmp_path, PROGRESS)
    save_selfplay_curve(tmp_path)
    assert (tmp_path / "learning_curve.png").exists()
    assert not (tmp_path / "ratings.png").exists()
