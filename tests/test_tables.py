"""zeb.evaluation.tables and a tournament's cells: one renderer for every results table, as
aligned text for the terminal and as Markdown for the docs."""

from __future__ import annotations

import pytest
from conftest import pair_result

from zeb.evaluation.tables import format_table, policy_label
from zeb.evaluation.tournament import Tournament, fuel_cell, rate_cell, time_cell

HEADER = ["who", "e1", "flee"]
ROWS = [["closing", "100", "0"], ["p|x", "5", "-"]]


@pytest.mark.parametrize(
    ("markdown", "expected"),
    [
        (False, "who       e1  flee\nclosing  100     0\np|x        5     -"),
        (True, "| who | e1 | flee |\n|---|---|---|\n| closing | 100 | 0 |\n| p\\|x | 5 | - |"),
    ],
)
def test_a_matrix_as_text_or_markdown(markdown, expected):
    assert format_table(HEADER, ROWS, markdown=markdown) == expected


def test_label_columns_align_left_and_a_ragged_row_is_refused():
    assert format_table(["side", "policy", "r"], [["pursuer", "ppo", "1.5"]], label_columns=2) == (
        "side     policy    r\npursuer  ppo     1.5"
    )
    with pytest.raises(ValueError, match=r"^a row of 2 cells under a header of 3: \['p3', '1'\]$"):
        format_table(HEADER, [["p3", "1"]])


@pytest.mark.parametrize(
    ("markdown", "cells"),
    [
        (False, ["0 [0-43]", "-", "0.050 / 0.200"]),
        (True, ["0 [0–43]", "–", "0.050&nbsp;/&nbsp;0.200"]),
    ],
)
def test_the_cells_of_a_pair_without_captures(markdown, cells):
    pair = pair_result("closing", "flee", 0, 5, None)
    assert [rate_cell(pair, markdown=markdown), time_cell(pair, markdown=markdown)] == cells[:2]
    assert fuel_cell(pair, markdown=markdown) == cells[2]


def test_a_tournament_matrix_takes_labels_and_a_corner():
    pairs = (
        (pair_result("closing", "flee", 3, 4, 250.4), pair_result("closing", "e1", 4, 4, 99.5)),
    )
    tournament = Tournament(("closing",), ("flee", "e1"), 4, 42, pairs)
    assert tournament.matrix(time_cell) == (
        "pursuer \\ evader  flee (e3)  passive (e1)\nclosing (p3)            250           100"
    )
    assert (
        tournament.matrix(
            time_cell,
            corner="s",
            pursuer_labels=["closing (p3)"],
            evader_labels=["a", "b"],
            markdown=True,
        )
        == "| s | a | b |\n|---|---|---|\n| closing (p3) | 250 | 100 |"
    )


@pytest.mark.parametrize(
    ("name", "side", "label"),
    [
        ("p3", "pursuer", "closing (p3)"),  # a level names its policy
        ("closing", "red_sat", "closing (p3)"),  # a policy of the ladder gets its level
        ("e1", "evader", "passive (e1)"),  # passive is level 1 of both sides
        ("ppo", "evader", "ppo (e5)"),
        ("intercept_tuned,closing", "pursuer", "intercept_tuned (p4), closing (p3)"),  # a mixture
        ("intercept", "pursuer", "intercept"),  # off the ladder
        ("runs/pursuer.zip", "pursuer", "runs/pursuer.zip"),  # a saved policy as given
        ("p9", "pursuer", "p9"),  # beyond the ladder: no policy to name
        ("trained", "evader", "trained"),  # a name of the ladder's ratings
    ],
)
def test_a_policy_label_names_the_policy_and_its_level(name, side, label):
    assert policy_label(name, side) == label
