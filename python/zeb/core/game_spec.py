"""What defines a game for everything above the core: one frozen record, checked once.

A :class:`GameSpec` holds the scenario by name, the settings on top of it, the training rules
with their fuel share weight, and the observation kind the learner reads. Every environment,
vector environment, engine, trainer configuration, tournament and policy factory takes one,
so the scenario's name travels with the game and nothing guesses it back from the settings.
The environments also take the same options as keywords (:class:`GameOptions`), and build
the record from them with :meth:`GameSpec.of`.
"""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass, field, replace
from functools import cached_property
from types import MappingProxyType
from typing import Any, TypedDict

from typing_extensions import Unpack

from _zeb_py import ZEBSettings
from zeb.core.observations import GAME_OBSERVATION, observation_size
from zeb.core.rules import DEFAULT_RULES, Rules
from zeb.core.scenarios import DEFAULT_SCENARIO, scenario_of, scenario_settings
from zeb.core.settings import SettingValue, make_settings

__all__ = ["GameOptions", "GameSpec"]


class GameOptions(TypedDict, total=False):
    """:class:`GameSpec`'s fields but the settings, as keyword options: ``scenario``
    (:mod:`zeb.core.scenarios`, ``"default"`` by default), ``rules`` (:mod:`zeb.core.rules`,
    ``"zero_sum"`` by default) and its ``fuel_share_weight`` (0 by default), and ``observation``
    (:mod:`zeb.core.observations`, ``"game"`` by default)."""

    scenario: str
    rules: str
    fuel_share_weight: float
    observation: str


@dataclass(frozen=True)
class GameSpec:
    """A game: ``scenario``'s settings with ``settings`` on top, scored by ``rules`` (with
    ``fuel_share_weight``), observed as ``observation`` by the learner.

    Raises ValueError (or TypeError, for a value of the wrong kind) for an unknown scenario,
    setting, rule set or observation kind, a setting the game refuses, or a weight the rules
    do not take, naming it as the game's own checks do.
    """

    scenario: str = DEFAULT_SCENARIO
    settings: Mapping[str, SettingValue] = field(default_factory=dict)
    """The settings on top of the scenario's (read-only)."""
    rules: str = DEFAULT_RULES
    fuel_share_weight: float = 0.0
    observation: str = GAME_OBSERVATION

    def __post_init__(self) -> None:
        object.__setattr__(self, "settings", MappingProxyType(dict(self.settings)))
        object.__setattr__(self, "fuel_share_weight", float(self.fuel_share_weight))
        observation_size(self.observation)
        Rules.of(self.rules, self.store, self.fuel_share_weight)

    def __getstate__(self) -> dict[str, Any]:
        # The store is made again when it is needed; a read-only mapping does not pickle.
        state = {key: value for key, value in self.__dict__.items() if key != "store"}
        return {**state, "settings": dict(self.settings)}

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.__dict__.update({**state, "settings": MappingProxyType(state["settings"])})

    @classmethod
    def of(
        cls, settings: Mapping[str, SettingValue] | None = None, **options: Unpack[GameOptions]
    ) -> GameSpec:
        """The game of ``settings`` (on top of the scenario's) and keyword ``options``."""
        return cls(settings=settings or {}, **options)

    @classmethod
    def from_settings(
        cls,
        game: GameSpec | Mapping[str, SettingValue] | None,
        **options: Unpack[GameOptions],
    ) -> GameSpec:
        """``game`` itself if it is a record; else the game of plain settings, with ``options``,
        whose scenario is the one whose settings they hold
        (:func:`~zeb.core.scenarios.scenario_of`): the one place a scenario is told from
        settings, for callers that give no record."""
        if isinstance(game, GameSpec):
            return game
        settings = dict(game or {})
        return cls(scenario_of(make_settings(settings)), settings, **options)

    @property
    def game_settings(self) -> dict[str, SettingValue]:
        """Every setting the game changes: the scenario's with :attr:`settings` on top."""
        return scenario_settings(self.scenario, self.settings)

    @cached_property
    def store(self) -> ZEBSettings:
        """The settings store of :attr:`game_settings`, made once. Read it, do not change it."""
        return make_settings(self.game_settings)

    def options(self) -> dict[str, Any]:
        """The fields but the settings, as the keywords of :class:`GameOptions`."""
        return {
            "scenario": self.scenario,
            "rules": self.rules,
            "fuel_share_weight": self.fuel_share_weight,
            "observation": self.observation,
        }

    def observed_as(self, observation: str) -> GameSpec:
        """The same game, observed as ``observation``."""
        return self if observation == self.observation else replace(self, observation=observation)
