"""MkDocs hooks: pages that are generated from the installed package, so they cannot drift.

A page asks for generated content with a marker, an HTML comment on a line of its own:
``<!-- NAME -->`` or ``<!-- NAME ARGUMENTS -->``. The names are the keys of :data:`MARKERS`:

- ``settings-table``: the table of every setting (``zeb.core.settings_table``);
- ``api-modules PACKAGE``: an API reference section for ``PACKAGE`` and each public module
  under it; every public module of ``zeb`` must be on some page, or the build fails;
- ``api-exports``: the names ``zeb`` itself exports, each linked to its reference;
- ``package-diagram``: the subpackages of ``zeb`` and the imports between them, as a Mermaid
  diagram read from the code with grimp.

A marker with a name that is not in :data:`MARKERS` fails the build, so a misspelt one cannot
vanish from a page unnoticed.
"""

from __future__ import annotations

import inspect
import pkgutil
import re
from collections.abc import Callable
from pathlib import Path

import grimp
import tomllib
from mkdocs.exceptions import PluginError

import zeb
from zeb.core.settings_table import settings_markdown

_MARKER = re.compile(r"^<!-- ([a-z][a-z-]*)(?:[ \n](.*?))? -->$", re.MULTILINE | re.DOTALL)

# The modules that the API reference pages have documented in this build.
_documented: set[str] = set()


def _is_public(name: str) -> bool:
    return not any(part.startswith("_") for part in name.split("."))


def _modules_under(name: str, folder: Path) -> list[str]:
    # Read from the files, without importing: a subpackage may need an extra to import.
    found = []
    for info in pkgutil.iter_modules([str(folder)]):
        child = f"{name}.{info.name}"
        if _is_public(child):
            found.append(child)
            if info.ispkg:
                found.extend(_modules_under(child, folder / info.name))
    return found


def public_modules(package: str = "zeb") -> list[str]:
    """``package`` and every module under it whose name has no part starting with an
    underscore, in alphabetical order after the package itself."""
    folder = Path(*zeb.__path__).parent.joinpath(*package.split("."))
    return [package, *sorted(_modules_under(package, folder))]


def _api_section(module: str, members: bool = True) -> str:
    _documented.add(module)
    options = ["heading_level: 2", "show_root_heading: true", "show_root_full_path: true"]
    if not members:
        options.append("members: false")
    return f"::: {module}\n    options:\n" + "".join(f"      {line}\n" for line in options)


def api_modules(package: str) -> str:
    """A section per public module of ``package``: the package's own docstring first, without
    its members (the modules below document them where they are defined)."""
    folder = Path(*zeb.__path__).parent.joinpath(*package.split("."))
    if package.partition(".")[0] != "zeb" or not _is_public(package) or not folder.is_dir():
        raise PluginError(f"no public package {package!r} of zeb")
    return "\n".join(
        _api_section(name, members=name != package) for name in public_modules(package)
    )


def api_exports() -> str:
    """The docstring of ``zeb`` and a table of the names it exports, each linked to where it is
    documented."""
    rows = [_api_section("zeb", members=False), "| name | what | documented in |"]
    rows.append("|---|---|---|")
    for name in zeb.__all__:
        value = getattr(zeb, name)
        if inspect.ismodule(value):
            home, target = value.__name__, value.__name__
        elif hasattr(value, "__module__") and hasattr(value, "__qualname__"):
            home, target = value.__module__, f"{value.__module__}.{value.__qualname__}"
        else:  # a plain value such as the version string
            rows.append(f"| `zeb.{name}` | `{value!r}` | |")
            continue
        doc = inspect.getdoc(value) or ""
        summary = doc.split("\n\n")[0].replace("\n", " ").replace("|", "\\|")
        rows.append(f"| [`zeb.{name}`][{target}] | {summary} | `{home}` |")
    return "\n".join(rows)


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


def _no_arguments(make: Callable[[], str]) -> Callable[[str], str]:
    def generate(arguments: str) -> str:
        if arguments:
            raise PluginError(f"this marker takes no arguments, got {arguments!r}")
        return make()

    return generate


MARKERS: dict[str, Callable[[str], str]] = {
    "settings-table": _no_arguments(settings_markdown),
    "api-modules": api_modules,
    "api-exports": _no_arguments(api_exports),
    "package-diagram": _no_arguments(package_diagram),
}


def expand_markers(markdown: str, where: str) -> str:
    """``markdown`` with every marker replaced by what it generates."""

    def expand(marker: re.Match) -> str:
        name, arguments = marker.group(1), (marker.group(2) or "").strip()
        if name not in MARKERS:
            raise PluginError(f"{where}: unknown marker {name!r} (known: {', '.join(MARKERS)})")
        try:
            return MARKERS[name](arguments)
        except PluginError as error:
            raise PluginError(f"{where}: {name}: {error}") from None

    return _MARKER.sub(expand, markdown)


def on_pre_build(**_: object) -> None:
    _documented.clear()


def on_page_markdown(markdown: str, page, **_: object) -> str:
    return expand_markers(markdown, page.file.src_uri)


def on_post_build(**_: object) -> None:
    missing = sorted(set(public_modules()) - _documented)
    if missing:
        raise PluginError(
            f"public modules on no API reference page: {', '.join(missing)} "
            "(add an api-modules marker for their package to a page under docs/api/)"
        )
