"""The docs build's markers (tools/docs_hooks.py): a marker becomes what the code gives, and a
wrong one fails the build instead of leaving a page without its content."""

from __future__ import annotations

import importlib
from pathlib import Path

import pytest
from conftest import pair_result

import _zeb_py
from zeb.core.settings import make_settings
from zeb.evaluation.tournament import Tournament

ROOT = Path(__file__).resolve().parent.parent

pytest.importorskip("mkdocs")
pytest.importorskip("grimp")


@pytest.fixture
def hooks(monkeypatch):
    """The hooks, their figures read from a small tournament made by hand instead of the
    ladder's games: ``closing`` caught ``flee`` in 2 of 4 games after 250.4 s on average,
    ``dodge`` in none."""
    monkeypatch.syspath_prepend(str(ROOT / "tools"))
    figures = importlib.import_module("docs_figures")
    pairs = (
        (pair_result("closing", "flee", 2, 4, 250.4), pair_result("closing", "dodge", 0, 4, None)),
    )
    played = figures.Played(
        Tournament(("closing",), ("flee", "dodge"), 4, 42, pairs), make_settings(None)
    )
    monkeypatch.setitem(figures.TOURNAMENTS, "ladder", lambda: played)
    return importlib.import_module("docs_hooks")


def test_a_marker_is_replaced_in_place(hooks):
    page = "Before.\n<!-- console\nzeb --version\n-->\nAfter, <!-- console --> in a line stays.\n"
    expected = f"```console\n$ zeb --version\nzeb {_zeb_py.__version__}\n```"
    assert hooks.expand_markers(page, "page.md") == page.replace(
        "<!-- console\nzeb --version\n-->", expected
    )


@pytest.mark.parametrize(
    ("marker", "error"),
    [
        ("<!-- ladder-tabel -->", "unknown marker 'ladder-tabel'"),
        ("<!-- ladder-table levels -->", "takes no arguments"),
        ("<!-- api-modules zeb.nowhere -->", "no public package 'zeb.nowhere'"),
        ("<!-- command-options fly -->", "no subcommand 'fly'"),
        ("<!-- console\nzeb run --episodes 0\n-->", "should succeed, exited 2"),
        ("<!-- console-errors\nzeb --version\n-->", "should fail with status 2, exited 0"),
        (
            "<!-- claims\ncaptures ladder closing flee > 2\n-->",
            "claims: no longer true, rewrite the text around it: "
            "captures ladder closing flee > 2 \\(2 against 2\\)$",
        ),
        ("<!-- claims\ncaptures ladder closing flee\n-->", "compares two sides with one of"),
        ("<!-- claims\n-->", "no claim to check"),
        (
            "{{ captured ladder closing flee }}",
            "unknown figure 'captured' \\(known: captures,",
        ),
        ("{{ captures ladder closing }}", "captures takes TOURNAMENT PURSUER EVADER$"),
        ("{{ captures ladders closing flee }}", "no tournament 'ladders' \\(known: ladder, twice"),
        ("{{ captures ladder p3 flee }}", "no pursuer 'p3' in the ladder tournament$"),
        ("{{ budget ladder red }}", "no side 'red' \\(pursuer or evader\\)$"),
    ],
)
def test_a_wrong_marker_fails_the_build(hooks, marker, error):
    from mkdocs.exceptions import PluginError

    with pytest.raises(PluginError, match=f"^page.md: .*{error}"):
        hooks.expand_markers(f"Text.\n{marker}\n", "page.md")


def test_figures_are_quoted_and_claims_that_hold_show_nothing(hooks):
    page = (
        "`closing` catches `flee` in {{ captures ladder closing flee }} of {{episodes ladder}} "
        "({{ capture-rate ladder closing flee }} %) after {{ capture-time ladder closing flee }} s "
        "and `dodge` after {{ capture-time ladder closing dodge }}.\n"
        "<!-- claims\ncaptures ladder closing flee >= 2\n"
        "capture-time ladder closing flee < capture-time ladder closing dodge\n"
        "evader-fuel ladder closing flee = budget ladder evader\n"
        "pursuer-fuel ladder closing flee <= 0.5 * budget ladder pursuer\n-->\n"
    )
    assert hooks.expand_markers(page, "page.md") == (
        "`closing` catches `flee` in 2 of 4 (50 %) after 250 s and `dodge` after –.\n\n"
    )


def test_a_best_response_that_no_longer_plays_as_the_file_says_fails_the_build(hooks):
    """The exploitability tables replay the file's scripted responses: a figure the games no
    longer give is named, and one they give passes."""
    from dataclasses import replace

    from mkdocs.exceptions import PluginError

    docs = importlib.import_module("exploitability_docs")
    record = next(
        r
        for r in docs.load_results()
        if (r.scenario, r.side, r.target) == ("contested", "evader", "passive")
    )
    scripted = replace(record, responses=record.responses[:1])
    docs.check_replays([scripted])
    altered = replace(scripted, responses=(replace(scripted.responses[0], captures=99),))
    with pytest.raises(PluginError, match="^contested, evader passive: closing now scores"):
        docs.check_replays([altered])
