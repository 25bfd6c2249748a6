"""Heat maps of a tournament: capture rates and scores, pursuers down and evaders across."""

from __future__ import annotations

from collections.abc import Sequence
from pathlib import Path

import numpy as np
from numpy.typing import ArrayLike

from zeb.viz.figures import agg_figure, save_figure

__all__ = ["save_tournament_heat_maps"]


def save_tournament_heat_maps(
    path: str | Path,
    pursuers: Sequence[str],
    evaders: Sequence[str],
    capture_rates: ArrayLike,
    scores: ArrayLike,
    title: str,
) -> None:
    """Save the capture rates (in [0, 1]) and scores (in [0, 1]) of every pair side by side.

    Row i of each matrix is pursuer i, column j evader j.
    """
    rates, pair_scores = np.asarray(capture_rates), np.asarray(scores)
    width = 2.0 + 1.6 * len(evaders)
    figure = agg_figure(2 * width, 1.6 + 0.6 * len(pursuers))
    for axes, values, top, digits, heading in zip(
        figure.subplots(1, 2),
        (100 * rates, pair_scores),
        (100.0, 1.0),
        (0, 2),
        ("capture rate (%)", "score (higher: better for the pursuer)"),
    ):
        image = axes.imshow(values, vmin=0.0, vmax=top, cmap="viridis", aspect="auto")
        for (i, j), value in np.ndenumerate(values):
            color = "black" if value > 0.6 * top else "white"  # readable on viridis
            axes.text(j, i, f"{value:.{digits}f}", ha="center", va="center", color=color)
        axes.set_xticks(range(len(evaders)), evaders)
        axes.set_yticks(range(len(pursuers)), pursuers)
        axes.set_xlabel("evader")
        axes.set_ylabel("pursuer")
        axes.set_title(heading)
        figure.colorbar(image, ax=axes)
    figure.suptitle(title)
    save_figure(figure, path)
