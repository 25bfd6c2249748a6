"""Pictures of an episode: the relative trajectory, the distance and the fuel over time.

The evader's path is drawn in the pursuer's local frame: along-track (S) to the right, radial (R,
away from the Earth) up, with the pursuer at the origin and the capture distance as a dashed
circle around it. matplotlib is imported only when a picture is made, so ``import zeb`` stays
fast; files and rgb_array frames use the Agg canvas and need no display.
"""

from __future__ import annotations

from collections.abc import Iterator
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

from zeb.core.game import Game, Track
from zeb.viz.figures import agg_figure, save_figure

if TYPE_CHECKING:
    from matplotlib.artist import Artist
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D

__all__ = [
    "RENDER_FPS",
    "RENDER_MODES",
    "EpisodeLines",
    "EpisodeRenderer",
    "draw_episode",
    "episode_frame",
    "save_episode_plot",
]

RENDER_MODES: tuple[str, ...] = ("rgb_array", "human")
RENDER_FPS = 10

Series = tuple["Line2D", NDArray[np.float64]]
_EVADER_COLOR = "tab:blue"
_PURSUER_COLOR = "tab:red"


def _status(track: Track, index: int) -> str:
    return f"t = {track.times[index]:.0f} s, distance {track.distances[index]:.2f} km"


class EpisodeLines:
    """The lines of a drawn episode, which can be cut back to show the episode up to a step.

    The axes keep the limits of the whole episode, so the frames of an animation stay still.
    """

    def __init__(
        self, figure: Figure, track: Track, trajectory: Axes, series: list[Series]
    ) -> None:
        self._figure = figure
        self._track = track
        self._series = series  # each line with its full (x, y) data, shape (2, steps + 1)
        self._now = trajectory.lines[-1]  # the end marker, drawn last: the evader's position
        self._title = trajectory.title

    def cut(self, index: int) -> list[Artist]:
        """Show the episode up to entry ``index`` of the track; the artists that changed."""
        for line, data in self._series:
            line.set_data(data[0, : index + 1], data[1, : index + 1])
        along, radial = self._series[0][1][:, index]
        self._now.set_data([along], [radial])
        self._title.set_text(f"{_status(self._track, index)} (o start, X now)")
        return [*(line for line, _ in self._series), self._now, self._title]

    def frames(self) -> Iterator[NDArray[np.uint8]]:
        """RGB pictures (height, width, 3) of the episode up to each entry of the track.

        The still parts are drawn once; each frame redraws only the moving lines (blitting).
        """
        canvas: Any = self._figure.canvas
        moving = self.cut(0)
        for artist in moving:
            artist.set_animated(True)
        canvas.draw()
        background = canvas.copy_from_bbox(self._figure.bbox)
        for index in range(len(self._track.times)):
            canvas.restore_region(background)
            for artist in self.cut(index):
                self._figure.draw_artist(artist)
            yield np.asarray(canvas.buffer_rgba())[:, :, :3].copy()


def _draw_trajectory(axes: Axes, track: Track, capture_distance: float) -> list[Series]:
    from matplotlib.patches import Circle

    rho = np.array(track.relative_positions).reshape(-1, 3)
    along, radial = rho[:, 1], rho[:, 0]
    axes.add_patch(
        Circle(
            (0.0, 0.0),
            capture_distance,
            fill=False,
            linestyle="--",
            color=_PURSUER_COLOR,
            label=f"capture distance {capture_distance:g} km",
        )
    )
    axes.plot(0.0, 0.0, marker="^", color=_PURSUER_COLOR, linestyle="none", label="pursuer")
    (path,) = axes.plot(along, radial, color=_EVADER_COLOR, label="evader")
    axes.plot(along[0], radial[0], marker="o", color=_EVADER_COLOR, linestyle="none")
    axes.plot(along[-1], radial[-1], marker="X", color=_EVADER_COLOR, linestyle="none")
    axes.set_aspect("equal", adjustable="datalim")
    axes.set_xlabel("along-track S (km)")
    axes.set_ylabel("radial R (km)")
    axes.set_title("evader in the pursuer's frame (o start, X end)")
    axes.grid(True, alpha=0.3)
    axes.legend(loc="best", fontsize="small")
    return [(path, np.stack([along, radial]))]


def _draw_distance(axes: Axes, track: Track, capture_distance: float) -> list[Series]:
    (line,) = axes.plot(track.times, track.distances, color="black")
    axes.axhline(capture_distance, color=_PURSUER_COLOR, linestyle="--", label="capture distance")
    axes.set_xlabel("time (s)")
    axes.set_ylabel("distance (km)")
    axes.set_ylim(bottom=0.0)
    axes.grid(True, alpha=0.3)
    axes.legend(loc="best", fontsize="small")
    return [(line, np.stack([track.times, track.distances]))]


def _draw_fuel(axes: Axes, track: Track) -> list[Series]:
    fuel = np.array(track.fuel_left).reshape(-1, 2)
    (pursuer,) = axes.plot(track.times, fuel[:, 1], color=_PURSUER_COLOR, label="pursuer")
    (evader,) = axes.plot(track.times, fuel[:, 0], color=_EVADER_COLOR, label="evader")
    axes.set_xlabel("time (s)")
    axes.set_ylabel("fuel left (km/s)")
    axes.set_ylim(0.0, 1.05 * max(float(fuel.max()), 1e-6))  # a full budget off the frame
    axes.grid(True, alpha=0.3)
    axes.legend(loc="best", fontsize="small")
    return [
        (pursuer, np.stack([track.times, fuel[:, 1]])),
        (evader, np.stack([track.times, fuel[:, 0]])),
    ]


def draw_episode(
    figure: Figure, track: Track, capture_distance: float, title: str = ""
) -> EpisodeLines:
    """Fill ``figure`` with the trajectory (left) and distance and fuel over time (right)."""
    grid = figure.add_gridspec(2, 2, width_ratios=(1.2, 1.0))
    trajectory = figure.add_subplot(grid[:, 0])
    series = _draw_trajectory(trajectory, track, capture_distance)
    series += _draw_distance(figure.add_subplot(grid[0, 1]), track, capture_distance)
    series += _draw_fuel(figure.add_subplot(grid[1, 1]), track)
    if title:
        figure.suptitle(title)
    return EpisodeLines(figure, track, trajectory, series)


def save_episode_plot(path: str | Path, track: Track, capture_distance: float, title: str) -> None:
    """Save the full episode figure; the file's suffix chooses the format (.png, .pdf, .svg...)."""
    figure = agg_figure(12.0, 6.0)
    draw_episode(figure, track, capture_distance, title)
    save_figure(figure, path)


def episode_frame(track: Track, capture_distance: float) -> NDArray[np.uint8]:
    """The relative trajectory so far as an RGB picture, shape (480, 480, 3), uint8.

    The title gives the time and the distance of the track's last entry.
    """
    figure = agg_figure(4.8, 4.8)
    axes = figure.add_subplot()
    _draw_trajectory(axes, track, capture_distance)
    axes.set_title(f"{_status(track, -1)} (o start, X now)")
    canvas: Any = figure.canvas
    canvas.draw()
    return np.asarray(canvas.buffer_rgba())[:, :, :3].copy()


class EpisodeRenderer:
    """An environment's rendering of its game in ``render_mode``: None, "rgb_array" or "human".

    "rgb_array" gives :func:`episode_frame` on request; "human" redraws the episode figure in a
    window after every reset and step (call :meth:`refresh` there).
    """

    def __init__(self, render_mode: str | None) -> None:
        if render_mode is not None and render_mode not in RENDER_MODES:
            raise ValueError(f"unknown render_mode {render_mode!r}; choose from {RENDER_MODES}")
        self.render_mode = render_mode
        self._figure: Figure | None = None

    def __getstate__(self) -> dict[str, Any]:
        # A window is not part of the state: a copy opens its own on its first picture.
        return {**self.__dict__, "_figure": None}

    def render(self, game: Game) -> NDArray[np.uint8] | None:
        if self.render_mode is None:
            from gymnasium.logger import warn

            warn("render() called without a render_mode; pass render_mode to the constructor")
            return None
        if self.render_mode == "rgb_array":
            return episode_frame(game.track, game.capture_distance)
        self._show(game)
        return None

    def refresh(self, game: Game) -> None:
        if self.render_mode == "human":
            self._show(game)

    def close(self) -> None:
        if self._figure is not None:
            import matplotlib.pyplot as plt

            plt.close(self._figure)
            self._figure = None

    def _show(self, game: Game) -> None:
        import matplotlib.pyplot as plt

        if self._figure is None or not plt.fignum_exists(self._figure.number):
            plt.ion()
            self._figure = plt.figure(figsize=(12.0, 6.0), layout="constrained")
        self._figure.clear()
        lines = draw_episode(self._figure, game.track, game.capture_distance)
        lines.cut(len(game.track.times) - 1)  # titles the time and distance, as rgb_array does
        self._figure.canvas.draw_idle()
        plt.pause(1.0 / RENDER_FPS)
