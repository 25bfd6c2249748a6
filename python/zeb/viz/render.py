"""Pictures of an episode: the relative trajectory, the distance and the fuel over time.

The evader's path is drawn in the pursuer's local frame: along-track (S) to the right, radial (R,
away from the Earth) up, with the pursuer at the origin and the capture distance as a dashed
circle around it. One class draws every picture of an episode, :class:`EpisodePicture`: the
environments' rgb_array frames, ``zeb run --video``'s frames, the "human" window and
``zeb run --plot``'s figure. It keeps one figure with a layout fixed when it is made, so that a
new frame redraws only what moves (blitting); the still parts are drawn again only when the
axes' limits change. matplotlib is imported only when a picture is made, so ``import zeb``
stays fast; files and rgb_array frames use the Agg canvas and need no display.
"""

from __future__ import annotations

import math
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBSettings
from zeb.core.game import Track
from zeb.core.observations import RELATIVE_POSITION
from zeb.core.scales import observation_scale
from zeb.viz.figures import agg_figure, save_figure
from zeb.viz.text_stamp import stamp_title

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D

__all__ = [
    "RENDER_FPS",
    "RENDER_MODES",
    "EpisodePicture",
    "EpisodeRenderer",
    "TrajectoryView",
    "episode_picture",
    "save_episode_plot",
]

RENDER_MODES: tuple[str, ...] = ("rgb_array", "human")
RENDER_FPS = 10

_EVADER_COLOR = "tab:blue"
_PURSUER_COLOR = "tab:red"
_MARGIN = 1.1  # room around the farthest point, so that its marker shows whole
_FRAME_SIZE_IN = (4.8, 4.8)  # at 100 dpi: the (480, 480, 3) rgb_array frame
_FULL_SIZE_IN = (12.0, 6.0)  # the figure of zeb run --plot and of the "human" window
# The fixed layout, in inches, since text keeps its size in points whatever the figure's size:
# room for five-character tick labels and an axis label, the titles, and between the panels.
_LEFT_IN, _RIGHT_IN, _BOTTOM_IN, _TOP_IN, _SUPTITLE_IN = 0.8, 0.2, 0.55, 0.4, 0.35
_PANEL_GAP_IN, _TIMELINE_GAP_IN = 0.85, 0.6
_BACKGROUNDS = 4  # still parts kept per picture, one per set of limits (0.9 MB at 480 x 480)


@dataclass(frozen=True)
class TrajectoryView:
    """The square the evader's path is drawn in, centred on the pursuer.

    It reaches ``half_width`` km to each side and doubles until it holds the track shown, so
    that the limits change seldom and each frame depends on its track alone. The dashed circle
    has a radius of ``capture_distance`` km.
    """

    capture_distance: float
    half_width: float

    @classmethod
    def of_game(cls, settings: ZEBSettings) -> TrajectoryView:
        """The view of a game's episodes: every start fits, at the same scale in each episode."""
        # The relative position's scale is the farthest start along each axis.
        farthest_start = float(observation_scale(settings)[RELATIVE_POSITION.start])
        return cls(settings.get_float("capture_distance"), _MARGIN * farthest_start)

    @classmethod
    def of_track(cls, track: Track, capture_distance: float) -> TrajectoryView:
        """The view that holds all of ``track`` (and the capture circle) and never grows."""
        extent = max(_in_plane_extent(_relative_positions(track)), capture_distance)
        return cls(capture_distance, _MARGIN * extent)

    def half_width_for(self, extent: float) -> float:
        """The smallest half-width, :attr:`half_width` times a power of two, that holds
        ``extent`` km."""
        if extent <= self.half_width:
            return self.half_width
        return self.half_width * 2.0 ** math.ceil(math.log2(extent / self.half_width))


def _relative_positions(track: Track) -> NDArray[np.float64]:
    return np.asarray(track.relative_positions, dtype=np.float64).reshape(-1, 3)


def _in_plane_extent(positions: NDArray[np.float64]) -> float:
    """The farthest the evader is along-track or radially (the plane drawn), km."""
    return float(np.abs(positions[:, :2]).max())


def _status(track: Track, index: int) -> str:
    """The trajectory's title at entry ``index`` of ``track``."""
    time, distance = track.times[index], track.distances[index]
    return f"t = {time:.0f} s, distance {distance:.2f} km (o start, X now)"


def _axes(figure: Figure, left: float, bottom: float, width: float, height: float) -> Axes:
    """Axes at a rectangle given in inches from the figure's lower left corner."""
    figure_width, figure_height = figure.get_size_inches()
    return figure.add_axes(
        (left / figure_width, bottom / figure_height, width / figure_width, height / figure_height)
    )


class EpisodePicture:
    """An episode drawn on a figure that stays, redrawn cheaply for each frame.

    The evader's path in the pursuer's frame, seen through ``view``; with ``timelines`` the
    distance and both fuel budgets over time beside it; ``title`` above all. :meth:`show`
    puts a track on the figure, :meth:`pixels` reads it as an RGB picture: while the limits
    stay, only the moving parts (the path, its markers, the lines over time and the title with
    the time and the distance) are drawn over the still parts kept from before. The picture
    of a track is the same, bit for bit, whatever the picture showed before.
    """

    def __init__(
        self, figure: Figure, view: TrajectoryView, *, timelines: bool, title: str = ""
    ) -> None:
        self.figure = figure
        self.view = view
        # A layout engine at every draw is most of a frame's cost: the layout is fixed here.
        figure.set_layout_engine("none")
        width, height = figure.get_size_inches()
        top = height - _TOP_IN - (_SUPTITLE_IN if title else 0.0)
        side = top - _BOTTOM_IN
        if not timelines:
            side = min(side, width - _LEFT_IN - _RIGHT_IN)
        self._trajectory = _axes(figure, _LEFT_IN, _BOTTOM_IN, side, side)
        self._path, self._start, self._now = self._draw_trajectory(self._trajectory)
        self._title = self._trajectory.title  # the time and the distance shown
        self._moving_lines = [self._path, self._start, self._now]
        self._timelines: tuple[Axes, Axes] | None = None
        self._over_time: list[Line2D] = []  # the distance, the pursuer's and the evader's fuel
        if timelines:
            left = _LEFT_IN + side + _PANEL_GAP_IN
            panel_width = width - _RIGHT_IN - left
            panel_height = (side - _TIMELINE_GAP_IN) / 2.0
            distance = _axes(figure, left, top - panel_height, panel_width, panel_height)
            fuel = _axes(figure, left, _BOTTOM_IN, panel_width, panel_height)
            self._timelines = (distance, fuel)
            self._over_time = [self._draw_distance(distance), *self._draw_fuel(fuel)]
            self._moving_lines += self._over_time
        if title:
            figure.suptitle(title)
        self._limits: tuple[float, ...] = ()
        self._backgrounds: dict[tuple[float, ...], Any] = {}

    def _draw_trajectory(self, axes: Axes) -> tuple[Line2D, Line2D, Line2D]:
        from matplotlib.patches import Circle

        capture = self.view.capture_distance
        axes.add_patch(
            Circle(
                (0.0, 0.0),
                capture,
                fill=False,
                linestyle="--",
                color=_PURSUER_COLOR,
                label=f"capture distance {capture:g} km",
            )
        )
        axes.plot(0.0, 0.0, marker="^", color=_PURSUER_COLOR, linestyle="none", label="pursuer")
        (path,) = axes.plot([], [], color=_EVADER_COLOR, label="evader")
        (start,) = axes.plot([], [], marker="o", color=_EVADER_COLOR, linestyle="none")
        (now,) = axes.plot([], [], marker="X", color=_EVADER_COLOR, linestyle="none")
        axes.set_aspect("equal")
        axes.set_xlabel("along-track S (km)")
        axes.set_ylabel("radial R (km)")
        axes.grid(True, alpha=0.3)
        # A fixed place: "best" would depend on the path when the still parts are drawn.
        axes.legend(loc="upper right", fontsize="small")
        return path, start, now

    def _draw_distance(self, axes: Axes) -> Line2D:
        (line,) = axes.plot([], [], color="black")
        capture = self.view.capture_distance
        axes.axhline(capture, color=_PURSUER_COLOR, linestyle="--", label="capture distance")
        axes.set_xlabel("time (s)")
        axes.set_ylabel("distance (km)")
        axes.grid(True, alpha=0.3)
        axes.legend(loc="upper right", fontsize="small")
        return line

    def _draw_fuel(self, axes: Axes) -> tuple[Line2D, Line2D]:
        (pursuer,) = axes.plot([], [], color=_PURSUER_COLOR, label="pursuer")
        (evader,) = axes.plot([], [], color=_EVADER_COLOR, label="evader")
        axes.set_xlabel("time (s)")
        axes.set_ylabel("fuel left (km/s)")
        axes.grid(True, alpha=0.3)
        axes.legend(loc="lower left", fontsize="small")
        return pursuer, evader

    def show(self, track: Track, upto: int | None = None) -> None:
        """Show ``track`` up to its entry ``upto`` (by default its last entry).

        The limits hold the whole track, so that every frame of a replay has the same axes.
        Raises ValueError for an empty track.
        """
        if not track.times:
            raise ValueError("the track is empty: there is no episode to draw before a reset")
        end = len(track.times) if upto is None else upto + 1
        positions = _relative_positions(track)
        along, radial = positions[:, 1], positions[:, 0]
        self._path.set_data(along[:end], radial[:end])
        self._start.set_data(along[:1], radial[:1])
        self._now.set_data(along[end - 1 : end], radial[end - 1 : end])
        self._title.set_text(_status(track, end - 1))
        limits: tuple[float, ...] = (self.view.half_width_for(_in_plane_extent(positions)),)
        if self._over_time:
            times, distances = np.asarray(track.times), np.asarray(track.distances)
            fuel = np.asarray(track.fuel_left).reshape(-1, 2)
            for line, values in zip(self._over_time, (distances, fuel[:, 1], fuel[:, 0])):
                line.set_data(times[:end], values[:end])
            # One second of time before the first step; a full budget off the top edge.
            limits += (times[-1] or 1.0, _MARGIN * distances.max(), 1.05 * max(fuel.max(), 1e-6))
        if limits != self._limits:
            self._set_limits(limits)

    def _set_limits(self, limits: tuple[float, ...]) -> None:
        half_width, *over_time = limits
        self._trajectory.set_xlim(-half_width, half_width)
        self._trajectory.set_ylim(-half_width, half_width)
        if self._timelines is not None:
            end, distance_top, fuel_top = over_time
            for axes, top in zip(self._timelines, (distance_top, fuel_top)):
                axes.set_xlim(0.0, end)
                axes.set_ylim(0.0, top)
        self._limits = limits

    def pixels(self) -> NDArray[np.uint8]:
        """The picture shown as RGB values, shape (height, width, 3), uint8."""
        canvas: Any = self.figure.canvas
        background = self._backgrounds.get(self._limits)
        if background is None:
            # The still parts alone. An empty title keeps its place (a hidden one is moved).
            title = self._title.get_text()
            self._title.set_text("")
            for line in self._moving_lines:
                line.set_visible(False)
            canvas.draw()
            for line in self._moving_lines:
                line.set_visible(True)
            self._title.set_text(title)
            if len(self._backgrounds) == _BACKGROUNDS:
                self._backgrounds.clear()
            self._backgrounds[self._limits] = canvas.copy_from_bbox(self.figure.bbox)
        else:
            canvas.restore_region(background)
        for line in self._moving_lines:
            self.figure.draw_artist(line)
        picture = np.asarray(canvas.buffer_rgba())[:, :, :3].copy()
        stamp_title(picture, self._title, self.figure.dpi)
        return picture

    def frames(self, track: Track) -> Iterator[NDArray[np.uint8]]:
        """The pictures of ``track`` up to each of its entries, as :meth:`pixels` gives them."""
        for index in range(len(track.times)):
            self.show(track, index)
            yield self.pixels()


def episode_picture(
    track: Track, capture_distance: float, title: str, size_in: tuple[float, float] = _FULL_SIZE_IN
) -> EpisodePicture:
    """The full figure of the episode in ``track``, ``size_in`` inches at 100 dpi, off screen,
    in limits that hold the whole episode."""
    view = TrajectoryView.of_track(track, capture_distance)
    return EpisodePicture(agg_figure(*size_in), view, timelines=True, title=title)


def save_episode_plot(path: str | Path, track: Track, capture_distance: float, title: str) -> None:
    """Save the full episode figure; the file's suffix chooses the format (.png, .pdf, .svg...)."""
    picture = episode_picture(track, capture_distance, title)
    picture.show(track)
    save_figure(picture.figure, path)


class EpisodeRenderer:
    """An environment's pictures of its game in ``render_mode``, one of ``modes`` or None.

    "rgb_array" gives the evader's path so far as a (480, 480, 3) uint8 picture on request;
    "human" shows the episode figure in a window after every reset and step (call
    :meth:`refresh` there). Each keeps its :class:`EpisodePicture`, seen through the game's
    :class:`TrajectoryView`.
    """

    def __init__(self, render_mode: str | None, modes: Sequence[str] = RENDER_MODES) -> None:
        if render_mode is not None and render_mode not in modes:
            raise ValueError(f"unknown render_mode {render_mode!r}; choose from {', '.join(modes)}")
        self.render_mode = render_mode
        self._picture: EpisodePicture | None = None

    def __getstate__(self) -> dict[str, Any]:
        # A figure is not part of the state: a copy draws its own on its first picture.
        return {**self.__dict__, "_picture": None}

    def render(
        self, track: Track, settings: ZEBSettings, mode: str | None = None
    ) -> NDArray[np.uint8] | None:
        """The picture of ``track`` in :attr:`render_mode`; ``mode`` must be None or that mode.

        Raises ValueError for another ``mode``, and for an empty track.
        """
        if mode is not None and mode != self.render_mode:
            raise ValueError(
                f"render({mode!r}): this environment was made with "
                f"render_mode={self.render_mode!r}; pass that or nothing"
            )
        if self.render_mode is None:
            from gymnasium.logger import warn

            warn("render() called without a render_mode; pass render_mode to the constructor")
            return None
        if self.render_mode == "rgb_array":
            picture = self._picture_of(TrajectoryView.of_game(settings), timelines=False)
            picture.show(track)
            return picture.pixels()
        self._show(track, settings)
        return None

    def refresh(self, track: Track, settings: ZEBSettings) -> None:
        """Redraw the window of the "human" mode; nothing in the other modes."""
        if self.render_mode == "human":
            self._show(track, settings)

    def close(self) -> None:
        """Close the window of the "human" mode, if one is open."""
        if self._picture is not None and self.render_mode == "human":
            import matplotlib.pyplot as plt

            plt.close(self._picture.figure)
        self._picture = None

    def _picture_of(self, view: TrajectoryView, *, timelines: bool) -> EpisodePicture:
        """The picture kept, or a new one if there is none yet or the game's view changed."""
        if self._picture is not None and self._picture.view != view:
            self.close()
        if self._picture is None:
            if timelines:
                import matplotlib.pyplot as plt

                plt.ion()
                figure = plt.figure(figsize=_FULL_SIZE_IN)
            else:
                figure = agg_figure(*_FRAME_SIZE_IN)
            self._picture = EpisodePicture(figure, view, timelines=timelines)
        return self._picture

    def _show(self, track: Track, settings: ZEBSettings) -> None:
        import matplotlib.pyplot as plt

        if self._picture is not None and not plt.fignum_exists(self._picture.figure.number):
            self._picture = None  # the window was closed: open another
        picture = self._picture_of(TrajectoryView.of_game(settings), timelines=True)
        picture.show(track)
        picture.figure.canvas.draw_idle()
        plt.pause(1.0 / RENDER_FPS)
