"""The scripted policies whose constants are tuned per scenario, and the constants shipped.

Each :class:`Tunable` names a scripted policy, the constants a search may set and their ranges,
and builds the policy from a game and a choice of them. :data:`SHIPPED` holds the constants that
``benchmarks/tune_scripted.py`` found for each scenario (the docs' Evaluation page gives the
command and the games it played): the ladder's level 4 flies them, as ``intercept_tuned`` and
``dodge_tuned``. ``intercept`` and ``dodge`` keep their first constants (:data:`Tunable.start`)
under their own names, for comparison. A scenario without constants of its own flies the
default scenario's.

The lengths are in units of the game's capture distance, so that one choice suits another
capture distance: ``aim`` and ``threshold`` are multiples of it.
"""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass
from typing import Callable

from _zeb_py import ZEBSettings
from zeb.core.scenarios import DEFAULT_SCENARIO
from zeb.core.sides import EVADER, PURSUER, Side
from zeb.policies import opponents
from zeb.policies.protocol import Policy

__all__ = ["SHIPPED", "TUNABLE", "Tunable", "shipped_constants"]

Constants = Mapping[str, float]


@dataclass(frozen=True)
class Tunable:
    """A scripted policy of ``side`` built from named constants."""

    name: str
    """The name of the tuned policy in the registry."""
    side: Side
    ranges: Mapping[str, tuple[float, float]]
    """Each constant's range for a search."""
    start: Constants
    """The constants of the untuned policy, under its own name."""
    build: Callable[[ZEBSettings, Constants], Policy]

    def make(self, settings: ZEBSettings, constants: Constants) -> Policy:
        """The policy for a game of ``settings`` with ``constants``; raises ValueError for a
        constant that is not one of :attr:`ranges`, or a missing one."""
        if set(constants) != set(self.ranges):
            raise ValueError(
                f"{self.name} takes the constants {', '.join(self.ranges)}, got "
                f"{', '.join(constants) or 'none'}"
            )
        return self.build(settings, constants)


def _intercept(settings: ZEBSettings, constants: Constants) -> Policy:
    side = PURSUER
    return opponents.InterceptPursuer(
        settings.get_float("timestep"),
        settings.get_float("terminal_time"),
        settings.get_float(side.max_dv_key),
        settings.get_float(side.budget_key),
        settings.get_float(side.other.budget_key),
        aim_radius=constants["aim"] * settings.get_float("capture_distance"),
        plan_spacing=max(constants["plan_spacing"], settings.get_float("timestep")),
        reserve=constants["reserve"],
        time_weight=constants["time_weight"],
    )


def _dodge(settings: ZEBSettings, constants: Constants) -> Policy:
    return opponents.DodgingEvader(
        settings.get_float("timestep"),
        settings.get_float(EVADER.max_dv_key),
        constants["threshold"] * settings.get_float("capture_distance"),
        horizon=max(constants["horizon"], settings.get_float("timestep")),
        margin=constants["margin"],
    )


TUNABLE: dict[str, Tunable] = {
    tunable.name: tunable
    for tunable in (
        Tunable(
            "intercept_tuned",
            PURSUER,
            {
                "aim": (0.05, 0.95),
                "reserve": (0.0, 1.5),
                "time_weight": (0.0, 2.0),
                "plan_spacing": (10.0, 300.0),
            },
            {"aim": 0.5, "reserve": 0.5, "time_weight": 1.0, "plan_spacing": 60.0},
            _intercept,
        ),
        Tunable(
            "dodge_tuned",
            EVADER,
            {"threshold": (1.0, 6.0), "horizon": (60.0, 900.0), "margin": (1.0, 3.0)},
            {"threshold": 2.0, "horizon": 300.0, "margin": 1.5},
            _dodge,
        ),
    )
}
"""The tunable policies, by the name of their tuned form."""

SHIPPED: dict[str, dict[str, dict[str, float]]] = {
    "intercept_tuned": {
        "default": {"aim": 0.685, "reserve": 0.46, "time_weight": 0.852, "plan_spacing": 10.0},
        "contested": {"aim": 0.4, "reserve": 0.0611, "time_weight": 0.0729, "plan_spacing": 10.0},
        "pursuer_advantage": {
            "aim": 0.744,
            "reserve": 0.99,
            "time_weight": 0.825,
            "plan_spacing": 13.9,
        },
    },
    "dodge_tuned": {
        "default": {"threshold": 4.02, "horizon": 515.0, "margin": 1.43},
        "contested": {"threshold": 5.91, "horizon": 420.0, "margin": 2.07},
        "pursuer_advantage": {"threshold": 2.8, "horizon": 637.0, "margin": 1.52},
    },
}
"""The constants shipped, by tuned policy and scenario: what ``benchmarks/tune_scripted.py``
found with its defaults, to three significant figures; contested's in rounds at falling
budgets, each from the round before (docs/scenarios.md gives the commands)."""


def shipped_constants(name: str, scenario: str) -> Constants:
    """The constants that tuned policy ``name`` flies in ``scenario``."""
    by_scenario = SHIPPED[name]
    return by_scenario.get(scenario, by_scenario[DEFAULT_SCENARIO])
