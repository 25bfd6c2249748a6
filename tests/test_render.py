"""Rendering: a frame depends on its episode alone (the single and the batched env give the same
bits, as does a fresh renderer or a copy), render() takes the mode that wrappers pass, and the
title stamped on a frame is where and as matplotlib draws it."""

from __future__ import annotations

import copy

import numpy as np
import pytest
from gymnasium.vector import SyncVectorEnv

from zeb import PursuerEnv, PursuerVectorEnv, PursuitEvasionEnv
from zeb.core.game import Game
from zeb.viz.figures import agg_figure
from zeb.viz.render import EpisodePicture, EpisodeRenderer, TrajectoryView

# Twelve steps per episode, from starts so close that the evader's path leaves the first view.
CLOSE = {
    "terminal_time": 120.0,
    "capture_distance": 0.2,
    "dist_init_offset_min": 0.1,
    "dist_init_offset_max": 0.5,
}


def test_frames_of_the_single_and_the_batched_env_depend_on_the_episode_alone() -> None:
    single = SyncVectorEnv([lambda: PursuerEnv(CLOSE, render_mode="rgb_array")])
    batched = PursuerVectorEnv(2, CLOSE, render_mode="rgb_array", num_threads=1)
    single.reset(seed=5)
    batched.reset(seed=5)
    batched.action_space.seed(0)
    game = single.envs[0].unwrapped.game
    view = TrajectoryView.of_game(game.settings)
    widths = set()
    for step in range(30):  # episodes end and restart
        actions = batched.action_space.sample()
        single.step(actions[:1])
        batched.step(actions)
        frame = batched.render()
        assert frame.shape == (480, 480, 3) and frame.dtype == np.uint8
        assert frame.tobytes() == single.render()[0].tobytes()
        # Frames drawn on top of kept still parts are those of a first drawing.
        fresh = EpisodeRenderer("rgb_array").render(game.track, game.settings)
        assert frame.tobytes() == fresh.tobytes(), f"step {step}"
        extent = np.abs(np.array(game.track.relative_positions)[:, :2]).max()
        widths.add(view.half_width_for(extent))
    assert len(widths) > 1  # the view grew, and started small again
    # A copy draws its own figure, and the same frame.
    assert copy.deepcopy(batched).render().tobytes() == batched.render().tobytes()


@pytest.mark.parametrize(
    "make",
    [
        lambda mode: PursuitEvasionEnv(render_mode=mode),
        lambda mode: PursuerVectorEnv(2, render_mode=mode),
    ],
    ids=["pettingzoo", "batched"],
)
def test_render_takes_the_mode_that_wrappers_pass(make) -> None:
    env = make("rgb_array")
    env.reset(seed=1)
    assert env.render("rgb_array").tobytes() == env.render().tobytes()
    with pytest.raises(ValueError, match=r"^render\('human'\): .* render_mode='rgb_array'"):
        env.render("human")
    unrendered = make(None)
    unrendered.reset(seed=1)
    with pytest.raises(ValueError, match=r"^render\('rgb_array'\): .* render_mode=None"):
        unrendered.render("rgb_array")
    with pytest.warns(UserWarning, match="without a render_mode"):
        assert unrendered.render(None) is None


def test_the_batched_env_has_nothing_to_draw_before_its_first_reset() -> None:
    with pytest.raises(ValueError, match="no episode to draw before a reset"):
        PursuerVectorEnv(2, render_mode="rgb_array").render()


def test_the_stamped_title_is_where_and_as_matplotlib_draws_it() -> None:
    game = Game(record_track=True)
    game.reset(seed=3)
    game.step(np.zeros((2, 3)))
    view = TrajectoryView.of_game(game.settings)
    picture = EpisodePicture(agg_figure(4.8, 4.8), view, timelines=False)
    picture.show(game.track)
    stamped = picture.pixels()
    canvas = picture.figure.canvas
    canvas.draw()  # everything by matplotlib, the title too
    drawn = np.asarray(canvas.buffer_rgba())[:, :, :3]
    title_row = 480 - round(picture.figure.axes[0].title.get_window_extent().y0)
    band = slice(0, title_row + 2)  # the rows above the axes: the title's

    def ink(frame: np.ndarray) -> tuple[np.ndarray, int]:
        darkness = 255 - frame[band].min(axis=2).astype(int)
        dark = np.argwhere(darkness > 128)
        return np.concatenate([dark.min(axis=0), dark.max(axis=0)]), int(darkness.sum())

    (stamped_box, stamped_ink), (drawn_box, drawn_ink) = ink(stamped), ink(drawn)
    assert np.abs(stamped_box - drawn_box).max() <= 1
    assert stamped_ink == pytest.approx(drawn_ink, rel=0.1)
