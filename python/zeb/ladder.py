"""The ladder of opponents: baseline policies ranked by difficulty, one level per row.

Users compare an agent against the levels in order: ``e1``..``e5`` for evaders, ``p1``..``p5``
for pursuers. Levels 1 to 4 are scripted; level 5 is the trained agent shipped with the
package (``ppo``), which needs the ``zeb[train]`` extra. Wherever a policy name is taken, a
level name works too.
"""

from __future__ import annotations

from zeb.policies import TRAINED_POLICY

__all__ = ["LADDER", "ladder_names", "resolve_level"]

LADDER: tuple[tuple[int, str, str], ...] = (
    # level, pursuer, evader
    (1, "passive", "passive"),
    (2, "random", "random"),
    (3, "closing", "flee"),
    (4, "intercept", "dodge"),
    (5, TRAINED_POLICY, TRAINED_POLICY),
)

_PREFIX = {"red_sat": "p", "blue_sat": "e"}


def _side(agent: str) -> int:
    return 1 if agent == "red_sat" else 2


def ladder_names(agent: str) -> list[str]:
    """The policy names of ``agent``'s scripted levels (1 to 4), lowest level first."""
    return [row[_side(agent)] for row in LADDER if row[_side(agent)] != TRAINED_POLICY]


def resolve_level(name: str, agent: str) -> str:
    """The policy name for a level name such as ``e3`` or ``p4``; other names pass through.

    Raises ValueError for a level that does not exist.
    """
    prefix = _PREFIX[agent]
    if len(name) < 2 or name[0] != prefix or not name[1:].isdigit():
        return name
    for row in LADDER:
        if row[0] == int(name[1:]):
            return row[_side(agent)]
    raise ValueError(f"no ladder level {name} (levels {prefix}1 to {prefix}{len(LADDER)})")
