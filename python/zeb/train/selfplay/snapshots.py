"""The league's snapshots: each side's last few policies, kept, saved and loaded."""

from __future__ import annotations

from collections import deque
from collections.abc import Mapping
from pathlib import Path

from zeb.core.sides import SIDES
from zeb.policies.npz_file import MLPPolicy, load_policy, save_policy

__all__ = ["SNAPSHOTS", "SnapshotStore"]

SNAPSHOTS = "league"
"""The folder of a checkpoint that holds the league's snapshots."""


class SnapshotStore:
    """The last ``keep`` snapshots of each side, by role (``"pursuer"``, ``"evader"``)."""

    def __init__(self, keep: int) -> None:
        self._kept: dict[str, deque[MLPPolicy]] = {side.role: deque(maxlen=keep) for side in SIDES}

    def keep(self, policies: Mapping[str, MLPPolicy]) -> None:
        """Keep each side's policy (by role) as its newest snapshot, dropping its oldest past
        ``keep``."""
        for role, policy in policies.items():
            self._kept[role].append(policy)

    def kept(self) -> dict[str, list[MLPPolicy]]:
        """Each side's snapshots (by role), oldest first."""
        return {role: list(policies) for role, policies in self._kept.items()}

    def save(self, checkpoint: Path) -> None:
        """Write the snapshots to ``checkpoint/league/<role>_<k>.npz``, oldest first (k = 0),
        into a checkpoint being written."""
        folder = checkpoint / SNAPSHOTS
        folder.mkdir()
        for role, kept in self._kept.items():
            for number, policy in enumerate(kept):
                save_policy(folder / f"{role}_{number}.npz", policy)

    def load(self, checkpoint: Path) -> None:
        """Keep the snapshots :meth:`save` wrote to ``checkpoint`` (none if it holds none)
        instead of those kept."""
        for role, kept in self._kept.items():
            kept.clear()
            number = 0
            while (path := checkpoint / SNAPSHOTS / f"{role}_{number}.npz").is_file():
                kept.append(load_policy(path, role))
                number += 1
