"""Scenarios: named presets of settings that set how the game is balanced.

At the game's own settings the two sides have equal delta-v budgets, and then no pursuer
catches an evader that flees at once with all its fuel: the game is decided by fleeing. A
scenario gives the pursuer more fuel, so that the sides contest the game. Every environment,
the ``zeb`` command and the trainers take a scenario by name; its settings lie under the
caller's own, so ``settings`` always has the last word.
"""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass
from types import MappingProxyType

from _zeb_py import ZEBSettings
from zeb.core.settings import INT_KEYS, SettingValue, make_settings

__all__ = [
    "DEFAULT_SCENARIO",
    "SCENARIOS",
    "Scenario",
    "get_scenario",
    "scenario_of",
    "scenario_names",
    "scenario_settings",
]


@dataclass(frozen=True)
class Scenario:
    """A named preset of settings."""

    name: str
    settings: Mapping[str, SettingValue]
    """The settings it changes from the game's defaults (read-only)."""
    description: str
    """One line for help texts and the docs."""

    def __post_init__(self) -> None:
        object.__setattr__(self, "settings", MappingProxyType(dict(self.settings)))


DEFAULT_SCENARIO = "default"

SCENARIOS: tuple[Scenario, ...] = (
    Scenario(DEFAULT_SCENARIO, {}, "the game's own settings: equal budgets, fleeing escapes"),
    # The budget at which the strongest pursuer shipped catches the evader it catches least about
    # two times in three (docs/scenarios.md plays the calibration when the docs are built).
    Scenario("contested", {"dv_init_red": 0.21}, "the pursuer's budget 1.05 times the evader's"),
    Scenario("pursuer_advantage", {"dv_init_red": 0.4}, "the pursuer's budget twice the evader's"),
)
"""Every scenario, the default first."""


def scenario_names() -> tuple[str, ...]:
    """The names of :data:`SCENARIOS`, in order."""
    return tuple(scenario.name for scenario in SCENARIOS)


def get_scenario(name: str) -> Scenario:
    """The scenario called ``name``; raises ValueError naming the scenarios for any other."""
    for scenario in SCENARIOS:
        if scenario.name == name:
            return scenario
    raise ValueError(f"unknown scenario {name!r}; the scenarios are {', '.join(scenario_names())}")


def scenario_settings(
    name: str, settings: Mapping[str, SettingValue] | None = None
) -> dict[str, SettingValue]:
    """The settings of scenario ``name`` with ``settings`` on top: the caller's keys win."""
    return {**get_scenario(name).settings, **(settings or {})}


def scenario_of(settings: ZEBSettings) -> str:
    """The scenario that a game with ``settings`` plays.

    That is the scenario whose every setting ``settings`` holds (compared as the game stores
    them), the one that sets the most if several do; the default scenario, which sets
    nothing, when no other does.
    """

    def value(store: ZEBSettings, key: str) -> SettingValue:
        return store.get_int(key) if key in INT_KEYS else store.get_float(key)

    def holds(scenario: Scenario) -> bool:
        stored = make_settings(scenario.settings)  # its values as the game stores them
        return all(value(settings, key) == value(stored, key) for key in scenario.settings)

    matching = [scenario for scenario in SCENARIOS if holds(scenario)]
    return max(matching, key=lambda scenario: len(scenario.settings)).name
