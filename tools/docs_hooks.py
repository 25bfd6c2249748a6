"""MkDocs hooks: pages that are generated from the installed package, so they cannot drift.

A page may hold these markers, each on a line of its own:

- ``<!-- settings-table -->``: the table of every setting (``zeb.core.settings_table``);
- ``<!-- api-modules -->``: an API reference section for every public module of ``zeb``;
- ``<!-- package-diagram -->``: the subpackages of ``zeb`` and the imports between them, as a
  Mermaid diagram read from the code with grimp.
"""

from __future__ import annotations

import pkgutil
from pathlib import Path

import grimp
import tomllib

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


def subpackages() -> list[str]:
    """The subpackages of ``zeb`` in the order of the layers that ``lint-imports`` checks."""
    config = tomllib.loads((Path(__file__).parents[1] / "pyproject.toml").read_text())
    (layers,) = [
        contract["layers"]
        for contract in config["tool"]["importlinter"]["contracts"]
        if contract["type"] == "layers"
    ]
    return [name.strip() for layer in layers for name in layer.split("|")]


def package_diagram() -> str:
    """A Mermaid flowchart: an arrow from each subpackage to each one it imports directly."""
    graph = grimp.build_graph("zeb")
    names = subpackages()
    lines = ["```mermaid", "flowchart TD"]
    for importer in names:
        for imported in names:
            if importer != imported and graph.direct_import_exists(
                importer=f"zeb.{importer}", imported=f"zeb.{imported}", as_packages=True
            ):
                lines.append(f"    {importer} --> {imported}")
    return "\n".join([*lines, "```"])


def on_page_markdown(markdown: str, **_: object) -> str:
    if "<!-- settings-table -->" in markdown:
        markdown = markdown.replace("<!-- settings-table -->", settings_markdown())
    if "<!-- package-diagram -->" in markdown:
        markdown = markdown.replace("<!-- package-diagram -->", package_diagram())
    if "<!-- api-modules -->" in markdown:
        markdown = markdown.replace("<!-- api-modules -->", _api_sections())
    return markdown
