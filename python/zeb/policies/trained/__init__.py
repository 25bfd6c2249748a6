"""Trained policies shipped with zeb, selectable as ``ppo``.

Each scenario can have its own agents: ``<scenario>_<side>.zip`` is a policy as ``zeb train``
saved it (with its manifest), and ``<scenario>_<side>.npz`` its export by
``python -m zeb.policies.export``, which ``ppo`` plays with NumPy alone. ``ppo`` flies the
agent of the scenario being played (:func:`zeb.core.scenarios.scenario_of`), and the default
scenario's agent where that scenario has none of its own.
"""

from __future__ import annotations

from importlib import resources
from pathlib import Path

from zeb.core.scenarios import DEFAULT_SCENARIO
from zeb.core.sides import Side, side_of

__all__ = ["shipped_policy_path", "shipped_scenario"]


def shipped_policy_path(
    side: Side | str, scenario: str = DEFAULT_SCENARIO, suffix: str = ".npz"
) -> Path:
    """The trained policy shipped for ``side`` in ``scenario``: its ``.npz`` or ``.zip`` file."""
    return Path(str(resources.files(__name__) / f"{scenario}_{side_of(side).role}{suffix}"))


def shipped_scenario(side: Side | str, scenario: str) -> str:
    """The scenario whose agent ``ppo`` flies for ``side`` in ``scenario``: that scenario when
    an agent is shipped for it, else the default."""
    return scenario if shipped_policy_path(side, scenario).is_file() else DEFAULT_SCENARIO
