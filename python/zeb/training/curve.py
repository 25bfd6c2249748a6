"""The learning curve of a training run as a PNG."""

from __future__ import annotations

from collections.abc import Sequence
from pathlib import Path

__all__ = ["save_learning_curve"]


def save_learning_curve(path: Path, curve: Sequence[dict[str, float]], side: str) -> None:
    """Capture rate and mean return of the last 100 training episodes against steps."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    steps = [point["steps"] for point in curve]
    figure, (captures, returns) = plt.subplots(2, 1, sharex=True, figsize=(7, 5))
    captures.plot(steps, [100 * point["capture_rate"] for point in curve])
    captures.set_ylabel("captures (%)")
    captures.set_ylim(-2, 102)
    returns.plot(steps, [point["return"] for point in curve], color="tab:orange")
    returns.set_ylabel(f"{side} return")
    returns.set_xlabel("environment steps")
    captures.set_title(f"zeb train --side {side}: last 100 training episodes")
    for axes in (captures, returns):
        axes.grid(alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)
