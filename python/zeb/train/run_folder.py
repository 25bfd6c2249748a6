"""One reader of a run folder of either trainer (:mod:`zeb.train.runs` has the layout).

``zeb train`` reads a run through it before it imports a trainer: which backend wrote it, its
options, its newest whole checkpoint, its final policies and its progress. It reads the
layout of earlier zebs too, and says in one line what it cannot take from one.
"""

from __future__ import annotations

import json
import re
from pathlib import Path
from typing import Any, Callable

from zeb.core.files import COMPLETE_MARK, complete_folder
from zeb.train.runs import (
    BACKENDS,
    CHECKPOINTS,
    CONFIG,
    EARLIER_FILES,
    POLICIES,
    RAY_PROGRESS,
    RUN_RECORD,
)
from zeb.train.selfplay.progress import read_records

__all__ = ["RunFolder", "checkpoint_steps"]

_STEP_FOLDER = re.compile(r"step_(\d+)")
# The files of the SB3 trainer's checkpoints in earlier zebs, which held pickles.
_PICKLED_CHECKPOINT_FILES = ("env.pkl", "random.pkl", "model.zip")


def checkpoint_steps(checkpoint: Path) -> int:
    """The environment steps done when ``checkpoint``, a ``step_N`` folder, was taken."""
    step = _STEP_FOLDER.fullmatch(checkpoint.name)
    if step is None:
        raise ValueError(f"{str(checkpoint)!r} is not a checkpoint folder (step_N)")
    return int(step[1])


class RunFolder:
    """The run folder at ``path``, as either trainer wrote it, read without their libraries."""

    def __init__(self, path: Path) -> None:
        self.path = Path(path)

    def __repr__(self) -> str:
        return f"RunFolder({str(self.path)!r})"

    @property
    def holds_run(self) -> bool:
        """Whether the folder holds a zeb training run: its record, or a run's first file."""
        return any((self.path / name).is_file() for name in (RUN_RECORD, CONFIG, RAY_PROGRESS))

    @property
    def backend(self) -> str | None:
        """``"sb3"`` or ``"ray"``, the trainer that wrote the run; None if it holds no run or
        its configuration cannot be read.

        An earlier zeb's SB3 run records no backend in its configuration, and its Ray run has
        no configuration but its progress.
        """
        if not (self.path / CONFIG).is_file():
            return "ray" if (self.path / RAY_PROGRESS).is_file() else None
        try:
            return self._backend(self._read_config())
        except ValueError:
            return None

    def options(self) -> dict[str, Any]:
        """The run's options as its trainer recorded them, its backend left out.

        Raises ValueError in one line when there are none to read, or they cannot be read.
        """
        where = str(self.path / CONFIG)
        if not (self.path / CONFIG).is_file():
            if self.backend == "ray":
                raise ValueError(
                    f"{str(self.path)!r} is a run of an earlier zeb train --backend ray, which "
                    f"kept no {CONFIG} to resume with; continue it with its options and "
                    f"--restore {self.path / 'checkpoint'}, as before"
                )
            raise ValueError(f"{str(self.path)!r} is not a zeb train run folder (no {CONFIG})")
        try:
            options = self._read_config()
            self._backend(options)
        except (OSError, ValueError) as error:
            raise ValueError(f"{where!r} cannot be read ({error})") from None
        return {name: value for name, value in options.items() if name != "backend"}

    def newest_checkpoint(self, report: Callable[[str], None] | None = None) -> Path:
        """The newest checkpoint, ``checkpoints/step_N``, that landed whole.

        Each newer one that did not (unfinished, truncated, altered, or an earlier zeb's) is
        passed to ``report`` in one line, ``skipped checkpoints/step_N: why``. Raises
        FileNotFoundError, saying why, when none is whole.
        """
        found = []
        for folder in (self.path / CHECKPOINTS).glob("step_*"):
            if _STEP_FOLDER.fullmatch(folder.name) and folder.is_dir():
                found.append((checkpoint_steps(folder), folder))
        reasons = []
        for _, folder in sorted(found, reverse=True):
            why = _why_not_whole(folder)
            if why is None:
                return folder
            reasons.append(f"{folder.relative_to(self.path)}: {why}")
            if report is not None:
                report(f"skipped {reasons[-1]}")
        where = repr(str(self.path))
        if not found:
            raise FileNotFoundError(f"no checkpoint in {where}")
        if all(_pickled(folder) for _, folder in found):
            raise FileNotFoundError(
                f"{where} was written by an earlier zeb whose checkpoints hold pickles, which "
                "zeb no longer reads; start the run afresh"
            )
        raise FileNotFoundError(f"no whole checkpoint in {where}: {'; '.join(reasons)}")

    def final_policies(self) -> list[Path]:
        """The final policy files there, of this layout or an earlier zeb's, sorted."""
        earlier = [self.path / name for name in EARLIER_FILES if name.endswith((".npz", ".zip"))]
        found = [*(self.path / POLICIES).glob("*.npz"), *(self.path / POLICIES).glob("*.zip")]
        return sorted(path for path in (*found, *earlier) if path.is_file())

    def progress(self) -> list[dict[str, Any]]:
        """The Ray trainer's line per iteration (none for an SB3 run, which logs to
        TensorBoard)."""
        return read_records(self.path / RAY_PROGRESS)

    def _read_config(self) -> dict[str, Any]:
        options = json.loads((self.path / CONFIG).read_text(encoding="utf-8"))
        if not isinstance(options, dict):
            raise ValueError("it is not a JSON object")
        return options

    @staticmethod
    def _backend(options: dict[str, Any]) -> str:
        backend = options.get("backend", "sb3")
        if backend not in BACKENDS:
            raise ValueError(f"its backend {backend!r} is none of {', '.join(BACKENDS)}")
        return str(backend)


def _pickled(folder: Path) -> bool:
    mark = folder / COMPLETE_MARK
    return not mark.exists() and any((folder / name).exists() for name in _PICKLED_CHECKPOINT_FILES)


def _why_not_whole(folder: Path) -> str | None:
    if _pickled(folder):
        return "it was written by an earlier zeb and holds pickles, which zeb no longer reads"
    return complete_folder(folder)
