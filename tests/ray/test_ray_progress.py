"""A training result becomes the progress line's record, also when the runners sent nothing."""

from __future__ import annotations

import math

import pytest

pytest.importorskip("ray.rllib")

from zeb.train.ray.trainer import progress_of  # noqa: E402

SAMPLED = {
    "training_iteration": 3,
    "env_runners": {
        "num_env_steps_sampled_lifetime": 12000,
        "num_episodes_lifetime": 40,
        "capture_rate": 0.25,
        "agent_episode_returns_mean": {"red_sat": 1.5, "blue_sat": -1.5},
        "fuel_left_red_sat": 0.1,
        "fuel_left_blue_sat": 0.2,
    },
}


def test_a_result_with_runner_metrics():
    progress = progress_of(SAMPLED, 7.0)
    assert (progress.iteration, progress.env_steps, progress.episodes) == (3, 12000, 40)
    assert (progress.capture_rate, progress.return_pursuer, progress.return_evader) == (
        0.25,
        1.5,
        -1.5,
    )


def test_an_iteration_without_samples_keeps_the_counts_and_has_no_means():
    # Under heavy load RLlib's runners may return no samples; its result then has no
    # "env_runners" at all.
    last = progress_of(SAMPLED, 7.0)
    progress = progress_of({"training_iteration": 4}, 9.0, last)
    assert (progress.iteration, progress.env_steps, progress.episodes) == (4, 12000, 40)
    assert math.isnan(progress.capture_rate) and math.isnan(progress.return_pursuer)
    assert progress_of({"training_iteration": 1}, 1.0).env_steps == 0
    assert "steps     12000" in progress.line()
