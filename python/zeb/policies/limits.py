"""How much of a policy file zeb reads at most, so a small crafted file cannot fill memory.

A zip archive (a ``.npz`` is one, and so is a ``.zip`` policy and the ``policy.pth`` inside it)
says how large each member unpacks to, and zipfile never unpacks a member past that size. zeb
checks those sizes, and the size and number of the archive's entries, against the caps below
before it reads anything large: a file that would exceed one is refused, whatever it unpacks
to. The caps sit far above any network zeb trains (the shipped agents' actor and critic hold
about ten thousand numbers).
"""

from __future__ import annotations

__all__ = [
    "BYTES_PER_NUMBER",
    "LARGEST_DIRECTORY",
    "LARGEST_MANIFEST",
    "LARGEST_NETWORK",
    "MOST_LAYERS",
    "MOST_MEMBERS",
    "RECORDS_ALLOWANCE",
    "TORCH_RECORDS",
    "largest_for",
]

LARGEST_DIRECTORY = 2**16
"""Bytes of an archive's list of members (its central directory), read whole when it is
opened: a few hundred members, where a policy file has about 20."""
MOST_MEMBERS = 64
"""Members of a policy file: a ``.npz`` of :data:`MOST_LAYERS` layers has 40, a ``.zip`` 6."""
LARGEST_MANIFEST = 2**20
"""Bytes of a ``.zip`` policy's manifest, a few hundred in practice."""
MOST_LAYERS = 16
"""Layers of a network, its output layer included."""
LARGEST_NETWORK = 2**22
"""Numbers in a network's weights and biases (its actor, or in a ``.zip`` its actor and critic):
32 MiB in float64."""
BYTES_PER_NUMBER = 8
"""The widest number a policy file stores, float64."""
RECORDS_ALLOWANCE = 2**20
"""Bytes beyond the numbers themselves: the pickle and small records of a torch file, the
labels of a ``.npz``, the other members Stable-Baselines3 saves next to the weights."""
TORCH_RECORDS = 16
"""Members of a torch file besides one per tensor (its pickle, version and byte order)."""


def largest_for(numbers: int) -> int:
    """The most bytes a file, or a member of one, holding ``numbers`` numbers may unpack to."""
    return BYTES_PER_NUMBER * numbers + RECORDS_ALLOWANCE
