"""Matplotlib figures drawn off screen, for every picture that zeb saves or returns.

matplotlib is imported only when a figure is made, so ``import zeb`` stays fast; the Agg canvas
needs no display.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from matplotlib.figure import Figure

__all__ = ["agg_figure"]


def agg_figure(width_in: float, height_in: float) -> Figure:
    """A figure of the given size in inches, at 100 dpi, on its own Agg canvas."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(width_in, height_in), dpi=100, layout="constrained")
    FigureCanvasAgg(figure)
    return figure
