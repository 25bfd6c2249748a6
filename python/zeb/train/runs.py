"""Run folders: the one layout both trainers write, and the record of what zeb wrote there.

Read without either trainer's libraries: ``zeb train`` checks a folder before it imports a
trainer. Both backends lay a run out the same way where the idea is the same:

- :data:`CONFIG`, ``config.json``: the run's options and its backend, written first; ``--resume``
  reads them;
- :data:`CHECKPOINTS`, ``checkpoints/step_N/``: each checkpoint, N the environment steps done,
  written whole (:func:`zeb.core.files.atomic_folder`);
- :data:`POLICIES`, ``policies/<side>.npz``: the final policy of each side trained, played with
  NumPy alone, and for the SB3 trainer ``policies/<side>.zip`` too (:func:`policy_file`);
- ``learning_curve.png``; the SB3 trainer's ``tensorboard/`` and final ``evaluation.json``; the
  Ray trainer's ``progress.jsonl`` and ``evaluation.jsonl``, a line per iteration and per
  evaluation, ``runners.json`` and ``ratings.png``.

A run folder also holds :data:`RUN_RECORD`, the entries zeb wrote there. Starting afresh over a
run (``zeb train --force``) removes exactly those entries and zeb's own unfinished temporary
files (:data:`zeb.core.files.PARTIAL`), and keeps everything else. A run folder of an earlier
zeb has no record; its entries are then the names of this layout and of the earlier one
(:data:`EARLIER_FILES`) that are there. :class:`zeb.train.run_folder.RunFolder` reads a run.
"""

from __future__ import annotations

import json
import shutil
from collections.abc import Iterable
from dataclasses import fields
from pathlib import Path

from zeb.core.files import PARTIAL, write_json
from zeb.core.game_spec import GameSpec
from zeb.viz.learning_curve import CURVE_PNG
from zeb.viz.rating_curve import RATINGS_PNG

__all__ = [
    "BACKENDS",
    "CHECKPOINTS",
    "CONFIG",
    "EARLIER_FILES",
    "POLICIES",
    "RAY_EVALUATION",
    "RAY_FILES",
    "RAY_PROGRESS",
    "RAY_RUN_OPTIONS",
    "RAY_RUNNERS",
    "RUN_RECORD",
    "SB3_EVALUATION",
    "SB3_FILES",
    "SB3_TENSORBOARD",
    "clear_run",
    "policy_file",
    "record_run",
]

BACKENDS: tuple[str, str] = ("sb3", "ray")
"""The trainers: one side with Stable-Baselines3, both sides with RLlib on a Ray cluster."""
CONFIG = "config.json"
"""The run's options and ``"backend"``, written first; ``--resume`` reads them."""
CHECKPOINTS = "checkpoints"
"""The folder of a run's checkpoints, ``step_N`` each."""
POLICIES = "policies"
"""The folder of a run's final policies, one file per side and format (:func:`policy_file`)."""
SB3_TENSORBOARD, SB3_EVALUATION = "tensorboard", "evaluation.json"
RAY_PROGRESS, RAY_EVALUATION, RAY_RUNNERS = "progress.jsonl", "evaluation.jsonl", "runners.json"
RUN_RECORD = "zeb-run.json"
"""The entries of a run folder that zeb wrote: ``{"written": [name, ...]}``."""
RAY_RUN_OPTIONS: tuple[str, ...] = (
    "steps",
    "num_env_runners",
    "num_envs_per_env_runner",
    "batch_size",
    "seed",
    "initial_log_std",
    "eval_episodes",
    "league",
    "sample_ahead",
    "reward_scale",
    *(field.name for field in fields(GameSpec)),
)
"""What a Ray run's ``config.json`` records: the options of ``zeb.train.ray.trainer.train``
that make the run, its game by the record's fields; read without Ray."""
SB3_FILES: tuple[str, ...] = (
    CONFIG,
    SB3_TENSORBOARD,
    CHECKPOINTS,
    POLICIES,
    CURVE_PNG,
    SB3_EVALUATION,
)
"""What ``zeb train`` writes into its run folder."""
RAY_FILES: tuple[str, ...] = (
    CONFIG,
    RAY_PROGRESS,
    RAY_EVALUATION,
    RAY_RUNNERS,
    CHECKPOINTS,
    POLICIES,
    CURVE_PNG,
    RATINGS_PNG,
)
"""What ``zeb train --backend ray`` writes into its run folder."""
EARLIER_FILES: tuple[str, ...] = (
    "policy.zip",
    "policy.npz",
    "checkpoint",
    "pursuer.npz",
    "evader.npz",
)
"""What zeb 0.x wrote where this layout differs: the SB3 trainer's final policy, the Ray
trainer's one checkpoint and its two policies."""


def policy_file(run: Path, side: str, suffix: str = ".npz") -> Path:
    """Where run folder ``run`` holds ``side``'s final policy in the format of ``suffix``
    (``.npz``, or ``.zip`` for the SB3 trainer)."""
    return run / POLICIES / f"{side}{suffix}"


def record_run(folder: Path, names: Iterable[str]) -> None:
    """Create ``folder`` if need be and add ``names`` to the entries its record lists."""
    folder.mkdir(parents=True, exist_ok=True)
    written = set(_recorded(folder) or ()) | set(names)
    write_json(folder / RUN_RECORD, {"written": sorted(written)})


def clear_run(folder: Path) -> list[str]:
    """Remove what zeb wrote in run folder ``folder``; the names of the entries kept, sorted.

    Removed: the entries of its record (or, without one, those of either trainer's layout, now
    or earlier, that are there), zeb's unfinished temporary files, and the record itself.
    """
    recorded = _recorded(folder)
    names = set(recorded if recorded is not None else (*SB3_FILES, *RAY_FILES, *EARLIER_FILES))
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
