"""Trained policies shipped with zeb, selectable as ``ppo``.

``ppo_<side>.zip`` are the policies as ``zeb train`` saved them (with their manifest); ``ppo``
plays ``ppo_<side>.npz``, exported from them by ``python -m zeb.policies.export``, with NumPy
alone.
"""

from __future__ import annotations

from importlib import resources
from pathlib import Path

from zeb.core.sides import Side, side_of

__all__ = ["shipped_policy_path"]


def shipped_policy_path(side: Side | str, suffix: str = ".npz") -> Path:
    """The trained policy shipped for ``side``: its ``.npz`` file, or its ``.zip`` file."""
    return Path(str(resources.files(__name__) / f"ppo_{side_of(side).role}{suffix}"))
