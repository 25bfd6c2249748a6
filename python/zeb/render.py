"""Pictures of an episode: the relative trajectory, the distance and the fuel over time.

The evader's path is drawn in the pursuer's local frame: along-track (S) to the right, radial (R,
away from the Earth) up, with the pursuer at the origin and the capture distance as a dashed
circle around it. matplotlib is imported only when a picture is made, so ``import zeb`` stays
fast; files and rgb_array frames use the Agg canvas and need no display.
"""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

from zeb.game import Game, Track

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

__all__ = [
    "RENDER_FPS",
    "RENDER_MODES",
    "EpisodeRenderer",
    "draw_episode",
    "episode_frame",
    "save_episode_plot",
]

RENDER_MODES: tuple[str, ...] = ("rgb_array", "human")
RENDER_FPS = 10

_EVADER_COLOR = "tab:blue"
_PURSUER_COLOR = "tab:red"


def _agg_figure(width_in: float, height_in: float) -> Figure:
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(width_in, height_in), dpi=100, layout="constrained")
    FigureCanvasAgg(figure)
    return figure


def _draw_trajectory(axes: Axes, track: Track, capture_distance: float) -> None:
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
    axes.plot(along, radial, color=_EVADER_COLOR, label="evader")
    axes.plot(along[0], radial[0], marker="o", color=_EVADER_COLOR, linestyle="none")
    axes.plot(along[-1], radial[-1], marker="X", color=_EVADER_COLOR, linestyle="none")
    axes.set_aspect("equal", adjustable="datalim")
    axes.set_xlabel("along-track S (km)")
    axes.set_ylabel("radial R (km)")
    axes.set_title("evader in the pursuer's frame (o start, X end)")
    axes.grid(True, alpha=0.3)
    axes.legend(loc="best", fontsize="small")


def _draw_distance(axes: Axes, track: Track, capture_distance: float) -> None:
    axes.plot(track.times, track.distances, color="black")
    axes.axhline(capture_distance, color=_PURSUER_COLOR, linestyle="--", label="capture distance")
    axes.set_xlabel("time (s)")
    axes.set_ylabel("distance (km)")
    axes.set_ylim(bottom=0.0)
    axes.grid(True, alpha=0.3)
    axes.legend(loc="best", fontsize="small")


def _draw_fuel(axes: Axes, track: Track) -> None:
    fuel = np.array(track.fuel_left).reshape(-1, 2)
    axes.plot(track.times, fuel[:, 1], color=_PURSUER_COLOR, label="pursuer")
    axes.plot(track.times, fuel[:, 0], color=_EVADER_COLOR, label="evader")
    axes.set_xlabel("time (s)")
    axes.set_ylabel("fuel left (km/s)")
    axes.set_ylim(0.0, 1.05 * max(float(fuel.max()), 1e-6))  # a full budget off the frame
    axes.grid(True, alpha=0.3)
    axes.legend(loc="best", fontsize="small")


def draw_episode(figure: Figure, track: Track, capture_distance: float, title: str = "") -> None:
    """Fill ``figure`` with the trajectory (left) and distance and fuel over time (right)."""
    grid = figure.add_gridspec(2, 2, width_ratios=(1.2, 1.0))
    _draw_trajectory(figure.add_subplot(grid[:, 0]), track, capture_distance)
    _draw_distance(figure.add_subplot(grid[0, 1]), track, capture_distance)
    _draw_fuel(figure.add_subplot(grid[1, 1]), track)
    if title:
        figure.suptitle(title)


def save_episode_plot(path: str | Path, track: Track, capture_distance: float, title: str) -> None:
    """Save the full episode figure; the file's suffix chooses the format (.png, .pdf, .svg...)."""
    figure = _agg_figure(12.0, 6.0)
    draw_episode(figure, track, capture_distance, title)
    figure.savefig(path)


def episode_frame(track: Track, capture_distance: float) -> NDArray[np.uint8]:
    """The relative trajectory so far as an RGB picture, shape (480, 480, 3), uint8."""
    figure = _agg_figure(4.8, 4.8)
    _draw_trajectory(figure.add_subplot(), track, capture_distance)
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
        draw_episode(self._figure, game.track, game.capture_distance)
        self._figure.canvas.draw_idle()
        plt.pause(1.0 / RENDER_FPS)
