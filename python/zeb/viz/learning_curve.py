"""Learning curves as a PNG: capture rates above, returns below, against environment steps.

Both trainers draw with :func:`save_learning_curve`: ``zeb train`` one curve of each kind (the
last 100 training episodes), ``zeb train --backend ray`` self-play and the evaluations against
fixed baselines. Needs only Matplotlib.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from pathlib import Path

from zeb.viz.figures import agg_figure, save_figure

__all__ = ["CURVE_PNG", "Series", "save_learning_curve"]

CURVE_PNG = "learning_curve.png"
"""The file name of a run's learning curve in its run directory, for both trainers."""

Series = tuple[Sequence[float], Sequence[float]]
"""Environment steps and the values at them."""


def save_learning_curve(
    path: Path,
    title: str,
    capture_rates: Mapping[str, Series],
    returns: Mapping[str, Series],
    return_label: str,
) -> None:
    """Capture rates (fractions, drawn in %) and returns, each a labelled series, to ``path``.

    The n-th series of each panel has the n-th colour, so a label shared by both panels has one
    colour. A legend is drawn when a panel has more than one series.
    """
    figure = agg_figure(7, 5)
    captures, returned = figure.subplots(2, 1, sharex=True)
    for label, (steps, rates) in capture_rates.items():
        captures.plot(steps, [100 * rate for rate in rates], marker=_marker(steps), label=label)
    captures.set_ylabel("captures (%)")
    captures.set_ylim(-2, 102)
    for label, (steps, values) in returns.items():
        returned.plot(steps, values, marker=_marker(steps), label=label)
    returned.set_ylabel(return_label)
    returned.set_xlabel("environment steps")
    captures.set_title(title)
    for axes, series in ((captures, capture_rates), (returned, returns)):
        axes.grid(alpha=0.3)
        if len(series) > 1:
            axes.legend(fontsize="small")
    save_figure(figure, path)


def _marker(steps: Sequence[float]) -> str | None:
    # Sparse points (evaluations) are dots on their line; dense ones a plain line.
    return "o" if len(steps) <= 30 else None
