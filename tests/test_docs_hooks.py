"""The docs build's markers (tools/docs_hooks.py): a marker becomes what the code gives, and a
wrong one fails the build instead of leaving a page without its content."""

from __future__ import annotations

import importlib
from pathlib import Path

import pytest

import _zeb_py

ROOT = Path(__file__).resolve().parent.parent

pytest.importorskip("mkdocs")
pytest.importorskip("grimp")


@pytest.fixture
def hooks(monkeypatch):
    monkeypatch.syspath_prepend(str(ROOT / "tools"))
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
    ],
)
def test_a_wrong_marker_fails_the_build(hooks, marker, error):
    from mkdocs.exceptions import PluginError

    with pytest.raises(PluginError, match=f"^page.md: .*{error}"):
        hooks.expand_markers(f"Text.\n{marker}\n", "page.md")
