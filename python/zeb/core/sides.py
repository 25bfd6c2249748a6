"""The two sides of the game, each a frozen :class:`Side` record that every module reads.

Agent order everywhere: index 0 is the evader ``blue_sat``, index 1 the pursuer ``red_sat``.
"""

from __future__ import annotations

from dataclasses import dataclass

__all__ = ["AGENTS", "EVADER", "PURSUER", "SIDES", "Side", "side_of"]


@dataclass(frozen=True)
class Side:
    """One side of the game: its names, its place in every array, and what belongs to it."""

    role: str
    """``"pursuer"`` or ``"evader"``: the name users give the side."""
    agent: str
    """The game's name for the satellite: ``"red_sat"`` or ``"blue_sat"``."""
    index: int
    """The side's row in every per-agent array (observations, actions, rewards, fuel)."""
    color: str
    """``"red"`` or ``"blue"``: how the side's settings keys end."""
    default_opponent: str
    """The baseline that plays this side when it is the opponent (and in ``zeb run``)."""
    ladder_prefix: str
    """The letter of its ladder levels: ``p1``..``p5``, ``e1``..``e5``."""

    @property
    def budget_key(self) -> str:
        """The setting of its delta-v budget at reset (km/s)."""
        return f"dv_init_{self.color}"

    @property
    def max_dv_key(self) -> str:
        """The setting of its largest impulse in one step (km/s)."""
        return f"dv_max_per_step_{self.color}"

    @property
    def settings_keys(self) -> tuple[str, str]:
        """The settings that belong to this side alone."""
        return self.budget_key, self.max_dv_key

    @property
    def other(self) -> Side:
        """The opposing side."""
        return SIDES[1 - self.index]


EVADER = Side(
    role="evader",
    agent="blue_sat",
    index=0,
    color="blue",
    default_opponent="passive",
    ladder_prefix="e",
)
PURSUER = Side(
    role="pursuer",
    agent="red_sat",
    index=1,
    color="red",
    default_opponent="closing",
    ladder_prefix="p",
)
SIDES: tuple[Side, Side] = (EVADER, PURSUER)
"""Both sides in agent order."""
AGENTS: tuple[str, str] = (EVADER.agent, PURSUER.agent)


def side_of(key: Side | str | int) -> Side:
    """The side named by its agent (``"red_sat"``), role (``"pursuer"``) or index (1).

    Raises ValueError for anything else.
    """
    if isinstance(key, Side):
        return key
    for side in SIDES:
        if key in (side.agent, side.role) or (type(key) is int and key == side.index):
            return side
    names = ", ".join(f"{side.agent}/{side.role}" for side in SIDES)
    raise ValueError(f"unknown side {key!r}; the sides are {names}")
