"""The ladder of opponents: baseline policies ranked by difficulty, one level per row.

Users compare an agent against the levels in order: ``e1``..``e5`` for evaders, ``p1``..``p5``
for pursuers. Level 5 is the trained agent shipped with the package; it has no policy yet, so
naming it is an error until it exists. Wherever a policy name is taken, a level name works too.
"""

from __future__ import annotations

__all__ = ["LADDER", "ladder_names", "resolve_level"]

LADDER: tuple[tuple[int, str | None, str | None], ...] = (
    # level, pursuer, evader
    (1, "passive", "passive"),
    (2, "random", "random"),
    (3, "closing", "flee"),
    (4, "intercept", "dodge"),
    (5, None, None),  # the shipped trained agents, once they exist
)

_PREFIX = {"red_sat": "p", "blue_sat": "e"}


def _side(agent: str) -> int:
    return 1 if agent == "red_sat" else 2


def ladder_names(agent: str) -> list[str]:
    """The policy names of the levels that exist for ``agent``, lowest level first."""
    return [row[_side(agent)] for row in LADDER if row[_side(agent)] is not None]  # type: ignore[misc]


def resolve_level(name: str, agent: str) -> str:
    """The policy name for a level name such as ``e3`` or ``p4``; other names pass through.

    Raises ValueError for a level that does not exist (yet).
    """
    prefix = _PREFIX[agent]
    if len(name) < 2 or name[0] != prefix or not name[1:].isdigit():
        return name
    for row in LADDER:
        if row[0] == int(name[1:]):
            if row[_side(agent)] is None:
                raise ValueError(
                    f"ladder level {name} has no policy yet (the shipped trained agent)"
                )
            return row[_side(agent)]  # type: ignore[return-value]
    raise ValueError(f"no ladder level {name} (levels {prefix}1 to {prefix}{len(LADDER)})")
