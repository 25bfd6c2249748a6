"""The files that name a run directory as a zeb training run, read without either trainer's
libraries: ``zeb train`` checks them before it imports a trainer."""

from __future__ import annotations

__all__ = ["RAY_PROGRESS", "RUN_MARKERS", "SB3_CONFIG"]

SB3_CONFIG = "config.json"
"""The options of an SB3 run, written first; ``--resume`` reads them."""
RAY_PROGRESS = "progress.jsonl"
"""A Ray run's line per iteration, written first."""
RUN_MARKERS: tuple[str, str] = (SB3_CONFIG, RAY_PROGRESS)
