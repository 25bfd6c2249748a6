"""The checksum every policy file carries, so an edit to its weights or labels shows.

A ``.zip`` policy's manifest (:mod:`zeb.policies.manifest`) records the SHA-256 of its other
fields, as canonical JSON, followed by the bytes of its weights, ``policy.pth``
(:func:`manifest_checksum`). A ``.npz`` policy records, in its array ``checksum``, the SHA-256
of every other array's name, dtype, shape and bytes, in the order of their names
(:func:`arrays_checksum`). A file whose checksum does not match is refused: someone changed it
(a manifest that says ``relu`` of weights trained with ``tanh`` would play another policy) or
it was damaged. The checksum is no signature: whoever edits a file can compute it again, so a
file from elsewhere is still read as untrusted.

Files of format version 1, written before policies carried a checksum, are refused with the
command that converts them: ``python -m zeb.policies.seal FILE`` (:mod:`zeb.policies.seal`).
"""

from __future__ import annotations

import hashlib
import json
import os
import shlex
from collections.abc import Mapping
from typing import Any

import numpy as np
from numpy.typing import NDArray

__all__ = [
    "CHECKSUM",
    "CHECKSUM_MISMATCH",
    "arrays_checksum",
    "check_checksum",
    "manifest_checksum",
    "old_format_reason",
]

CHECKSUM = "checksum"
"""The name of the checksum: a field of a manifest, an array of a ``.npz``."""
CHECKSUM_MISMATCH = "its checksum does not match its weights and manifest (altered or damaged)"


def manifest_checksum(fields: Mapping[str, Any], weights: bytes) -> str:
    """The SHA-256, in hex, of ``fields`` (a manifest's, without its checksum) and ``weights``."""
    digest = hashlib.sha256(json.dumps(dict(fields), sort_keys=True).encode())
    digest.update(weights)
    return digest.hexdigest()


def arrays_checksum(arrays: Mapping[str, NDArray[Any]]) -> str:
    """The SHA-256, in hex, of every array of a ``.npz`` but its checksum, by name."""
    digest = hashlib.sha256()
    for name in sorted(arrays):
        if name != CHECKSUM:
            array = arrays[name]
            digest.update(json.dumps([name, array.dtype.str, list(array.shape)]).encode())
            digest.update(np.ascontiguousarray(array).tobytes())
    return digest.hexdigest()


def check_checksum(recorded: str | None, computed: str) -> None:
    """Raise ValueError, :data:`CHECKSUM_MISMATCH`, unless the two checksums are the same."""
    if recorded != computed:
        raise ValueError(CHECKSUM_MISMATCH)


def old_format_reason(path: str | os.PathLike[str]) -> str:
    """Why the file at ``path``, of format version 1, is refused, and the command to convert it."""
    return (
        "it is in format version 1, written before policy files carried a checksum; convert it "
        f"with: python -m zeb.policies.seal {shlex.quote(os.fspath(path))}"
    )
