"""Tables of results, such as a tournament's matrix of pursuers down and evaders across, as
Markdown for the docs or as aligned text for the terminal: one renderer for every caller, and
one label for a policy in them."""

from __future__ import annotations

from collections.abc import Sequence

from zeb.core.sides import Side, side_of
from zeb.policies import REGISTRY, resolve_level
from zeb.policies.registry import MIXTURE_SEPARATOR

__all__ = ["counted", "format_table", "policy_label"]


def format_table(
    header: Sequence[str],
    rows: Sequence[Sequence[str]],
    *,
    markdown: bool = False,
    label_columns: int = 1,
) -> str:
    """``header`` above ``rows``, each a row of cells already written as text.

    For a matrix the header is the corner's title and the column labels, and each row starts
    with its label. As Markdown, a ``|`` in a cell is escaped; as text, the columns are two
    spaces apart, the first ``label_columns`` aligned left and the others right (numbers).
    Raises ValueError for a row whose length is not the header's.
    """
    lines = [list(header), *map(list, rows)]
    for line in lines[1:]:
        if len(line) != len(header):
            raise ValueError(f"a row of {len(line)} cells under a header of {len(header)}: {line}")
    if markdown:
        written = [
            "| " + " | ".join(text.replace("|", "\\|") for text in line) + " |" for line in lines
        ]
        written.insert(1, "|---" * len(header) + "|")
        return "\n".join(written)
    widths = [max(len(line[k]) for line in lines) for k in range(len(header))]
    return "\n".join(
        "  ".join(
            text.ljust(width) if k < label_columns else text.rjust(width)
            for k, (text, width) in enumerate(zip(line, widths))
        )
        for line in lines
    )


def counted(count: int, noun: str) -> str:
    """``count`` and ``noun``, the noun in the plural unless the count is one: "1 episode"."""
    return f"{count} {noun}" if count == 1 else f"{count} {noun}s"


def policy_label(name: str, side: Side | str) -> str:
    """How a table names the policy ``name`` flying ``side``: a policy of the ladder, named by
    itself or by its level, is its name with its level, ``closing (p3)``; a mixture labels each
    of its policies so; any other name (a saved policy's path) stays as it is."""
    chosen = side_of(side)
    if MIXTURE_SEPARATOR in name:
        parts = name.split(MIXTURE_SEPARATOR)
        return f"{MIXTURE_SEPARATOR} ".join(policy_label(part.strip(), chosen) for part in parts)
    try:
        policy = resolve_level(name, chosen)
    except ValueError:  # a level beyond the ladder names no policy
        return name
    entry = REGISTRY.get(policy)
    if entry is None or entry.level is None or chosen not in entry.sides:
        return name
    return f"{policy} ({chosen.ladder_prefix}{entry.level})"
