"""What a Ray run's config.json records is what zeb.train.ray.trainer.train takes to make the run,
so that --resume, which reads the names without Ray, hands the trainer every option."""

from __future__ import annotations

import inspect
from dataclasses import fields

import pytest

pytest.importorskip("ray.rllib")

from zeb.core.game_spec import GameSpec  # noqa: E402
from zeb.train.ray import trainer  # noqa: E402
from zeb.train.runs import RAY_RUN_OPTIONS  # noqa: E402


def test_the_recorded_options_are_the_trainers():
    taken = set(inspect.signature(trainer.train).parameters)
    # Where it runs, from what and who hears are not the run's own; its game goes by its fields.
    run_own = taken - {"out", "address", "restore", "report", "game"}
    assert set(RAY_RUN_OPTIONS) == run_own | {field.name for field in fields(GameSpec)}
