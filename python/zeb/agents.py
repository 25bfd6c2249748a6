"""The two agents of the game, by name and by index.

Agent order everywhere: index 0 is the evader ``blue_sat``, index 1 the pursuer ``red_sat``.
"""

from __future__ import annotations

__all__ = ["AGENTS", "EVADER", "PURSUER", "ROLES", "check_agent"]

AGENTS: tuple[str, str] = ("blue_sat", "red_sat")
EVADER, PURSUER = 0, 1
ROLES: tuple[str, str] = ("evader", "pursuer")


def check_agent(agent: str) -> None:
    """Raise ValueError unless ``agent`` is one of :data:`AGENTS`."""
    if agent not in AGENTS:
        raise ValueError(f"unknown agent {agent!r}; agents are {AGENTS}")
