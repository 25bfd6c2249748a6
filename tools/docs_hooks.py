"""MkDocs hooks: pages that are generated from the installed package, so they cannot drift.

A page may hold these markers, each on a line of its own:

- ``<!-- settings-table -->``: the table of every setting (``zeb.core.settings_table``);
- ``<!-- api-modules -->``: an API reference section for every public module of ``zeb``.
"""

from __future__ import annotations

import pkgutil

import zeb
from zeb.core.settings_table import settings_markdown


def public_modules() -> list[str]:
    """``zeb`` and every module under it whose name does not start with an underscore."""
    names = [
        info.name
        for info in pkgutil.walk_packages(zeb.__path__, prefix="zeb.")
        if not any(part.startswith("_") for part in info.name.split("."))
    ]
    return ["zeb", *sorted(names)]


def _api_sections() -> str:
    sections = []
    for name in public_modules():
        options = "    options:\n      members: false\n" if name == "zeb" else ""
        sections.append(f"## `{name}`\n\n::: {name}\n{options}")
    return "\n".join(sections)


def on_page_markdown(markdown: str, **_: object) -> str:
    if "<!-- settings-table -->" in markdown:
        markdown = markdown.replace("<!-- settings-table -->", settings_markdown())
    if "<!-- api-modules -->" in markdown:
        markdown = markdown.replace("<!-- api-modules -->", _api_sections())
    return markdown
