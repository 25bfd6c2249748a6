"""Replays: zeb run --video writes a GIF or MP4 with one frame per step; rgb_array frames."""

import json
import subprocess
import sys

import numpy as np
import pytest

from zeb.core.game import Game
from zeb.viz.render import EpisodeRenderer


@pytest.mark.parametrize("name", ["replay.gif", "replay.mp4"])
def test_run_writes_a_replay_with_a_frame_per_step(tmp_path, name):
    done = subprocess.run(
        [sys.executable, "-m", "zeb", "run", "--episodes", "1", "--json", "--video", name],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["video"] == name and report["captures"] == 1
    steps = round(report["mean_time_to_capture_s"] / 10.0)
    if name.endswith(".gif"):
        from PIL import Image

        with Image.open(tmp_path / name) as picture:
            frames, size = picture.n_frames, picture.size
    else:
        import imageio_ffmpeg

        reader = imageio_ffmpeg.read_frames(str(tmp_path / name))
        size = next(reader)["size"]
        frames = sum(1 for _ in reader)
    assert frames == steps + 1  # the start, then every step
    assert size == (960, 480)


def test_rgb_array_frames_change_as_the_episode_runs():
    game, renderer = Game(record_track=True), EpisodeRenderer("rgb_array")
    game.reset()
    first = renderer.render(game.track, game.settings)
    game.step(np.zeros((2, 3)))
    second = renderer.render(game.track, game.settings)
    assert first.shape == second.shape == (480, 480, 3) and first.dtype == np.uint8
    # The title carries the time, so even a step without thrust changes the picture.
    assert not np.array_equal(first[:40], second[:40])
