"""Ratings against environment steps as a PNG: how a run's policies climb the ladder.

``zeb train --backend ray`` draws its trained sides' ratings at every checkpoint
(:mod:`zeb.evaluation.ladder`) with :func:`save_rating_curve`. Needs only Matplotlib.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from pathlib import Path

from zeb.viz.figures import agg_figure, save_figure
from zeb.viz.learning_curve import Series

__all__ = ["RATINGS_PNG", "save_rating_curve"]

RATINGS_PNG = "ratings.png"
"""The file name of a run's rating curve in its run directory."""


def save_rating_curve(
    path: Path,
    title: str,
    rated: Mapping[str, tuple[Series, Sequence[float], Sequence[float]]],
    references: Mapping[str, Series],
) -> None:
    """Each of ``rated`` (a series with the low and high ends of its interval) as a line in a
    shaded band, and each of ``references`` as a dashed line, to ``path``.
    """
    figure = agg_figure(7, 4)
    axes = figure.subplots()
    for label, ((steps, values), lows, highs) in rated.items():
        (line,) = axes.plot(steps, values, marker="o", label=label)
        axes.fill_between(steps, lows, highs, color=line.get_color(), alpha=0.2)
    for label, (steps, values) in references.items():
        axes.plot(steps, values, linestyle="--", label=label)
    axes.set_ylabel("rating (capture log-odds)")
    axes.set_xlabel("environment steps")
    axes.set_title(title)
    axes.grid(alpha=0.3)
    axes.legend(fontsize="small")
    save_figure(figure, path)
