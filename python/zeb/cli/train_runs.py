"""What both backends of ``zeb train`` do with run folders: check ``--out``, claim it, read the
run ``--resume`` names and say when it is complete (:class:`zeb.train.run_folder.RunFolder`)."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from zeb.train.run_folder import RunFolder, checkpoint_steps
from zeb.train.runs import clear_run, record_run

__all__ = ["check_out", "newest_checkpoint", "say_complete", "start_run"]


def check_out(parser: argparse.ArgumentParser, out: Path, force: bool) -> bool:
    """Whether ``out`` holds a run to clear before this one starts; exits through
    ``parser.error`` when it cannot take a new run.

    A folder that holds files takes a new run only when it holds a zeb run and ``--force`` is
    given. Nothing is changed here: the folder is cleared and claimed by :func:`start_run`
    once every other option has been checked.
    """
    if out.exists() and not out.is_dir():
        parser.error(f"--out: {str(out)!r} is a file, not a directory")
    if not out.exists() or not any(out.iterdir()):
        return False
    if not RunFolder(out).holds_run:
        parser.error(f"--out: {str(out)!r} holds files but no zeb run; choose another directory")
    if not force:
        parser.error(
            f"--out: {str(out)!r} already holds a run; continue it with --resume {out}, "
            "or start it afresh with --force"
        )
    return True


def start_run(out: Path, clear: bool, files: tuple[str, ...]) -> None:
    """Clear what zeb wrote in ``out`` if asked, then record the run's files there."""
    if clear:
        kept = clear_run(out)
        if kept:
            print(
                f"zeb train: --force removed the run in {out} and kept what zeb did not write "
                f"there: {', '.join(kept)}",
                file=sys.stderr,
            )
    record_run(out, files)


def newest_checkpoint(
    parser: argparse.ArgumentParser, run: RunFolder, say_skipped: bool = True
) -> Path:
    """The newest whole checkpoint of the run ``--resume`` names, saying in one line why each
    newer one was skipped unless the trainer will (``say_skipped``); exits through
    ``parser.error`` when there is none."""
    try:
        return run.newest_checkpoint(report=_say if say_skipped else None)
    except FileNotFoundError as error:
        parser.error(f"--resume: {error}")


def say_complete(run: RunFolder, checkpoint: Path, steps: int) -> bool:
    """Whether the run is complete at ``checkpoint`` for ``steps`` steps; if so, says so."""
    done = checkpoint_steps(checkpoint)
    if done < steps:
        return False
    print(
        f"zeb train: the run in {run.path} is already complete ({done} of {steps} steps); "
        "to train on, add --steps with more"
    )
    return True


def _say(line: str) -> None:
    print(f"zeb train: {line}", file=sys.stderr, flush=True)
