"""The Gymnasium ids of the one-side environments: one per side and scenario.

The default scenario keeps the plain ids ``zeb/Pursuer-v0`` and ``zeb/Evader-v0``; every other
scenario puts its name between the side and the version, ``zeb/Pursuer-contested-v0`` or
``zeb/Evader-pursuer_advantage-v0``. Each id has a ``vector_entry_point``, so
``gymnasium.make_vec`` builds the batched vector environment of the same side and scenario.
"""

from __future__ import annotations

import gymnasium

from zeb.core.scenarios import DEFAULT_SCENARIO, SCENARIOS, get_scenario
from zeb.core.sides import EVADER, PURSUER, Side, side_of

__all__ = ["env_id", "register_environments"]

# (entry point, vector entry point) of each side.
_ENTRY_POINTS: dict[Side, tuple[str, str]] = {
    PURSUER: ("zeb.envs.pursuer:PursuerEnv", "zeb.envs.vector:PursuerVectorEnv"),
    EVADER: ("zeb.envs.evader:EvaderEnv", "zeb.envs.vector:EvaderVectorEnv"),
}


def env_id(side: Side | str, scenario: str = DEFAULT_SCENARIO) -> str:
    """The Gymnasium id of ``side``'s environment in ``scenario``.

    Raises ValueError for an unknown side or scenario.
    """
    name = side_of(side).role.capitalize()
    get_scenario(scenario)
    return f"zeb/{name}-v0" if scenario == DEFAULT_SCENARIO else f"zeb/{name}-{scenario}-v0"


def register_environments() -> None:
    """Register every side in every scenario with Gymnasium (``import zeb`` does)."""
    for side, (entry_point, vector_entry_point) in _ENTRY_POINTS.items():
        for scenario in SCENARIOS:
            gymnasium.register(
                id=env_id(side, scenario.name),
                entry_point=entry_point,
                vector_entry_point=vector_entry_point,
                kwargs={"scenario": scenario.name},
            )
