"""Export a ``.zip`` policy saved by ``zeb train`` to a ``.npz`` that plays with NumPy alone.

From the command line (needs PyTorch, to read the weights)::

    python -m zeb.policies.export IN.zip OUT.npz

The ``.npz`` holds the actor's layers in float64, the side, observation and scenario of the
manifest, and the scales of the default settings; :func:`export_npz` takes other settings. Both
files then give the same actions, bit for bit, in games with those settings.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Mapping, Sequence
from pathlib import Path

from zeb.core.settings import SettingValue, make_settings
from zeb.policies.npz_file import MLPPolicy, save_policy
from zeb.policies.sb3_file import load_sb3_policy

__all__ = ["export_npz", "main"]


def export_npz(
    zip_path: str | os.PathLike[str],
    npz_path: str | os.PathLike[str],
    settings: Mapping[str, SettingValue] | None = None,
) -> MLPPolicy:
    """Write the ``.zip`` policy at ``zip_path`` to ``npz_path``, scaled for ``settings``.

    Returns the policy. Raises ValueError as :func:`~zeb.policies.sb3_file.load_sb3_policy`.
    """
    policy = load_sb3_policy(zip_path, make_settings(settings))
    save_policy(npz_path, policy)
    return policy


def main(argv: Sequence[str] | None = None) -> int:
    """The command: export IN.zip to OUT.npz; errors end it with exit status 2."""
    parser = argparse.ArgumentParser(
        prog="python -m zeb.policies.export",
        description="Export a policy saved by zeb train (.zip) to a NumPy policy file (.npz).",
    )
    parser.add_argument("zip", type=Path, metavar="IN.zip")
    parser.add_argument("npz", type=Path, metavar="OUT.npz")
    args = parser.parse_args(argv)
    if args.npz.suffix != ".npz":
        parser.error(f"the output's name must end in .npz, got {str(args.npz)!r}")
    try:
        export_npz(args.zip, args.npz)
    except (ImportError, OSError, ValueError) as error:
        parser.error(str(error))
    print(f"wrote {args.npz}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
