"""Convert policy files of an older zeb to the current format, with a checksum.

From the command line (a ``.zip`` needs PyTorch, to check its weights)::

    python -m zeb.policies.seal FILE [FILE ...]

Policy files of format version 1, written before policy files carried a checksum
(:mod:`zeb.policies.checksum`), are refused by every reader. This command reads each file
through the same checked readers, accepting version 1, and writes it again, whole, in place:
a ``.npz`` with its ``format_version`` and ``checksum``
(:func:`~zeb.policies.npz_file.seal_policy`), a ``.zip`` with its manifest sealed and without
SB3's ``system_info.txt`` or the TensorBoard folder of the machine that trained it
(:func:`~zeb.policies.sb3_file.seal_sb3_policy`). The weights stay as they were, so a converted
file plays the same actions, bit for bit. A file whose checksum does not match its contents is
refused, never sealed again.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Sequence
from pathlib import Path

from zeb.policies.npz_file import seal_policy
from zeb.policies.sb3_file import seal_sb3_policy

__all__ = ["main", "seal"]


def seal(path: str | os.PathLike[str]) -> None:
    """Rewrite the policy file at ``path`` (``.npz`` or ``.zip``) in the current format.

    Raises ValueError, in one line, for a file that is not a policy file or whose checksum does
    not match, and ImportError for a ``.zip`` without PyTorch.
    """
    suffix = Path(path).suffix
    if suffix == ".npz":
        seal_policy(path)
    elif suffix == ".zip":
        seal_sb3_policy(path)
    else:
        raise ValueError(
            f"{os.fspath(path)!r} is not a zeb policy file: its name ends in neither .npz nor .zip"
        )


def main(argv: Sequence[str] | None = None) -> int:
    """The command: seal each FILE in turn; an error ends it with exit status 2."""
    parser = argparse.ArgumentParser(
        prog="python -m zeb.policies.seal",
        description="Rewrite policy files (.npz, .zip) in the current format, with a checksum.",
    )
    parser.add_argument("files", nargs="+", type=Path, metavar="FILE")
    args = parser.parse_args(argv)
    for path in args.files:
        try:
            seal(path)
        except (ImportError, OSError, ValueError) as error:
            parser.error(str(error))
        print(f"sealed {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
