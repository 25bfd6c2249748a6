"""Matplotlib figures drawn off screen, for every picture that zeb saves or returns.

matplotlib is imported only when a figure is made, so ``import zeb`` stays fast; the Agg canvas
needs no display.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING

from zeb.core.files import atomic_path

if TYPE_CHECKING:
    from matplotlib.figure import Figure

__all__ = ["agg_figure", "save_figure"]


def agg_figure(width_in: float, height_in: float) -> Figure:
    """A figure of the given size in inches, at 100 dpi, on its own Agg canvas."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(width_in, height_in), dpi=100, layout="constrained")
    FigureCanvasAgg(figure)
    return figure


def save_figure(figure: Figure, path: str | os.PathLike[str]) -> None:
    """Save ``figure`` at ``path``, whole (:mod:`zeb.core.files`); the suffix chooses the format."""
    with atomic_path(path) as temporary:
        figure.savefig(temporary)
