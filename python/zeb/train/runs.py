"""Run folders: the names each trainer writes into one, and the record of what zeb wrote there.

Read without either trainer's libraries: ``zeb train`` checks a folder before it imports a
trainer. A run folder holds :data:`RUN_RECORD`, the entries zeb writes there (files, and
folders that zeb or a library it drives fills: ``tensorboard/``, ``checkpoints/``, Ray's
``checkpoint/``). Starting afresh over a run (``zeb train --force``) removes exactly those
entries and zeb's own unfinished temporary files (:data:`zeb.core.files.PARTIAL`), and keeps
everything else. A run folder of an earlier zeb has no record; its entries are then the names
of the layout below that are there.
"""

from __future__ import annotations

import json
import shutil
from collections.abc import Iterable
from pathlib import Path

from zeb.core.files import PARTIAL, write_json
from zeb.viz.learning_curve import CURVE_PNG
from zeb.viz.rating_curve import RATINGS_PNG

__all__ = [
    "RAY_CHECKPOINT",
    "RAY_FILES",
    "RAY_PROGRESS",
    "RUN_MARKERS",
    "RUN_RECORD",
    "SB3_CHECKPOINTS",
    "SB3_CONFIG",
    "SB3_EVALUATION",
    "SB3_FILES",
    "SB3_POLICY",
    "SB3_POLICY_NPZ",
    "SB3_TENSORBOARD",
    "clear_run",
    "holds_run",
    "record_run",
]

SB3_CONFIG = "config.json"
"""The options of an SB3 run, written first; ``--resume`` reads them."""
RAY_PROGRESS = "progress.jsonl"
"""A Ray run's line per iteration, written first."""
RAY_CHECKPOINT = "checkpoint"
"""A Ray run's newest checkpoint, a folder written whole (:func:`zeb.core.files.atomic_folder`)."""
RUN_MARKERS: tuple[str, str] = (SB3_CONFIG, RAY_PROGRESS)
RUN_RECORD = "zeb-run.json"
"""The entries of a run folder that zeb wrote: ``{"written": [name, ...]}``."""
SB3_TENSORBOARD, SB3_CHECKPOINTS = "tensorboard", "checkpoints"
SB3_POLICY, SB3_POLICY_NPZ, SB3_EVALUATION = "policy.zip", "policy.npz", "evaluation.json"
SB3_FILES: tuple[str, ...] = (
    SB3_CONFIG,
    SB3_TENSORBOARD,
    SB3_CHECKPOINTS,
    SB3_POLICY,
    SB3_POLICY_NPZ,
    CURVE_PNG,
    SB3_EVALUATION,
)
"""What ``zeb train`` (Stable-Baselines3) writes into its run folder."""
RAY_FILES: tuple[str, ...] = (
    RAY_PROGRESS,
    "evaluation.jsonl",
    "runners.json",
    RAY_CHECKPOINT,
    "pursuer.npz",
    "evader.npz",
    CURVE_PNG,
    RATINGS_PNG,
)
"""What ``zeb train --backend ray`` writes into its run folder."""


def holds_run(folder: Path) -> bool:
    """Whether ``folder`` holds a zeb training run (its record, or an earlier zeb's markers)."""
    return any((folder / name).is_file() for name in (RUN_RECORD, *RUN_MARKERS))


def record_run(folder: Path, names: Iterable[str]) -> None:
    """Create ``folder`` if need be and add ``names`` to the entries its record lists."""
    folder.mkdir(parents=True, exist_ok=True)
    written = set(_recorded(folder) or ()) | set(names)
    write_json(folder / RUN_RECORD, {"written": sorted(written)})


def clear_run(folder: Path) -> list[str]:
    """Remove what zeb wrote in run folder ``folder``; the names of the entries kept, sorted.

    Removed: the entries of its record (or, without one, those of either trainer's layout
    that are there), zeb's unfinished temporary files, and the record itself.
    """
    recorded = _recorded(folder)
    names = set(recorded if recorded is not None else (*SB3_FILES, *RAY_FILES))
    for entry in sorted(folder.iterdir()):
        ours = entry.name in names or (entry.name.startswith(".") and PARTIAL in entry.name)
        if not ours or entry.name == RUN_RECORD:
            continue
        if entry.is_dir() and not entry.is_symlink():
            shutil.rmtree(entry)
        else:
            entry.unlink()
    (folder / RUN_RECORD).unlink(missing_ok=True)
    return sorted(entry.name for entry in folder.iterdir())


def _recorded(folder: Path) -> list[str] | None:
    """The names the record lists; None without a record or with one that cannot be read, so
    that only the layout's names are ever taken."""
    try:
        written = json.loads((folder / RUN_RECORD).read_text(encoding="utf-8"))["written"]
    except (OSError, ValueError, KeyError, TypeError):
        return None
    if not isinstance(written, list):
        return None
    # Only plain names of this folder: a record is a file someone may have edited.
    return [name for name in written if isinstance(name, str) and Path(name).name == name]
