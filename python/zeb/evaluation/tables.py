"""Tables of results, such as a tournament's matrix of pursuers down and evaders across, as
Markdown for the docs or as aligned text for the terminal: one renderer for every caller."""

from __future__ import annotations

from collections.abc import Sequence

__all__ = ["counted", "format_table"]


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
