"""MkDocs hooks: pages that are generated from the installed package, so they cannot drift.

A page asks for generated content with a marker, an HTML comment on a line of its own:
``<!-- NAME -->`` or ``<!-- NAME ARGUMENTS -->``. The names are the keys of :data:`MARKERS`:

- ``settings-table``: the table of every setting (``zeb.core.settings_table``);
- ``api-modules PACKAGE``: an API reference section for ``PACKAGE`` and each public module
  under it; every public module of ``zeb`` must be on some page, or the build fails;
- ``api-exports``: the names ``zeb`` itself exports, each linked to its reference;
- ``package-diagram``: the subpackages of ``zeb`` and the imports between them, as a Mermaid
  diagram read from the code with grimp;
- ``ladder-table``: the ladder's levels with each side's policy and its summary
  (``zeb.policies.LADDER`` and ``REGISTRY``);
- ``ladder-tournament``: the whole ladder played against itself, as four tables; the heat map
  of the same games is the generated file ``zeb-eval-heatmap.png``;
- ``claims`` followed by comparisons of figures, one a line: nothing on the page, but a
  comparison that the games no longer bear out fails the build (``docs_figures``);
- ``command-options SUBCOMMAND``: the options of ``zeb SUBCOMMAND``, from the command's own
  parser (``zeb.cli.help_table.command_options``);
- ``policy-names``: every policy name with its sides, ladder level and summary;
- ``tuned-constants``: the constants of each tuned scripted policy per scenario
  (``zeb.policies.tuned``);
- ``console`` followed by ``zeb`` command lines, one a line: each command with what it prints,
  run when the docs are built (each must succeed); ``console-errors`` the same for commands
  that must fail with status 2. The figure that ``zeb run --plot`` draws is the site's
  ``zeb-run-episode.png``;
- ``citation``: ``CITATION.cff`` at the repository's root as a BibTeX entry;
- ``scenario-ladders``: every scenario's scripted ladder played, with the ratings
  (``scenario_docs``);
- ``contested-calibration``: the balance of ``contested`` between the strongest players of both
  sides at pursuer's budgets around its own (``scenario_docs``);
- ``shipped-agents``: each scenario's shipped agents played against the ladder and each
  other, with their targets marked met or missed (``shipped_docs``); the heat map of one
  scenario's games, on the home page, is the generated file ``shipped-agents-heatmap.png``;
- ``exploitability``: the best responses found to every ladder level and shipped agent, from
  ``docs/exploitability.json``, its scripted and searched responses played again
  (``exploitability_docs``).

A page quotes a figure of the games inline as ``{{ NAME ARGUMENTS }}``: the sentence is the
page's, the figure is the games' (``docs_figures``, beside this file, lists them). Runs of the
code (the tournament, ``zeb`` commands) are in ``docs_runs``.

A marker with a name that is not in :data:`MARKERS` fails the build, so a misspelt one cannot
vanish from a page unnoticed.
"""

from __future__ import annotations

import functools
import html
import inspect
import pkgutil
import re
from collections.abc import Callable
from pathlib import Path

import docs_figures
import docs_runs
import exploitability_docs
import grimp
import scenario_docs
import shipped_docs
import tomllib
import yaml
from mkdocs.exceptions import PluginError
from mkdocs.structure.files import File, Files

import zeb
from zeb.cli import help_table
from zeb.core.settings_table import settings_markdown
from zeb.core.sides import PURSUER
from zeb.evaluation.tables import format_table
from zeb.evaluation.tournament import fuel_cell, rate_cell, score_cell, time_cell
from zeb.policies import LADDER, REGISTRY, SAVED_POLICY_SUFFIXES, ladder_names
from zeb.policies.registry import MIXTURE_SEPARATOR
from zeb.policies.tuned import SHIPPED, TUNABLE

ROOT = Path(__file__).parents[1]

_MARKER = re.compile(r"^<!--\s+([a-z][a-z-]*)((?:(?!-->).)*?)\s*-->$", re.MULTILINE | re.DOTALL)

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
    rows = []
    for name in zeb.__all__:
        value = getattr(zeb, name)
        if inspect.ismodule(value):
            home, target = value.__name__, value.__name__
        elif hasattr(value, "__module__") and hasattr(value, "__qualname__"):
            home, target = value.__module__, f"{value.__module__}.{value.__qualname__}"
        else:  # a plain value such as the version string
            rows.append([f"`zeb.{name}`", f"`{value!r}`", ""])
            continue
        doc = inspect.getdoc(value) or ""
        summary = doc.split("\n\n")[0].replace("\n", " ")
        rows.append([f"[`zeb.{name}`][{target}]", summary, f"`{home}`"])
    table = format_table(["name", "what", "documented in"], rows, markdown=True)
    return f"{_api_section('zeb', members=False)}\n{table}"


def subpackages() -> list[str]:
    """The subpackages of ``zeb`` in the order of the layers that ``lint-imports`` checks."""
    config = tomllib.loads((ROOT / "pyproject.toml").read_text())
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


def ladder_table() -> str:
    """The ladder: each level's pursuer and evader with their summaries."""
    top = len(LADDER)
    header = ["level", f"pursuer (`p1` to `p{top}`)", f"evader (`e1` to `e{top}`)"]
    rows = [
        [str(level), *(f"`{name}`: {REGISTRY[name].summary}" for name in (pursuer, evader))]
        for level, pursuer, evader in LADDER
    ]
    return format_table(header, rows, markdown=True)


def ladder_tournament() -> str:
    """The ladder tournament's four tables, with the command that plays the same games."""
    tournament = docs_runs.ladder_run().tournament
    top = len(tournament.pursuers)
    command = (
        f"zeb eval --pursuers {','.join(f'p{k}' for k in range(1, top + 1))} "
        f"--evaders {','.join(f'e{k}' for k in range(1, top + 1))} "
        f"--episodes {tournament.episodes} --plot heat.png"
    )
    parts = [f"```bash\n{command}\n```"]
    last = tournament.seed + tournament.episodes - 1
    parts.append(f"(`random_seed` {tournament.seed} to {last}; pursuers down, evaders across)")
    tables = [
        ("capture rate % [95 % interval]", functools.partial(rate_cell, markdown=True)),
        ("mean time to capture, s", functools.partial(time_cell, markdown=True)),
        ("mean fuel, km/s (pursuer / evader)", functools.partial(fuel_cell, markdown=True)),
        ("score", score_cell),
    ]
    parts += [tournament.matrix(cell, corner=title, markdown=True) for title, cell in tables]
    return "\n\n".join(parts)


def _code_cell(text: str) -> str:
    # A code span in a table cell would keep the backslash of an escaped "|": HTML instead,
    # on one line.
    escaped = html.escape(text).replace("|", "&#124;")
    return f'<code style="white-space: nowrap">{escaped}</code>'


def command_options(name: str) -> str:
    """A table of the options of ``zeb NAME``, a table per named group of options."""
    try:
        options = help_table.command_options(name)
    except ValueError as error:
        raise PluginError(str(error)) from None
    groups = dict.fromkeys(option.group for option in options)
    tables = []
    for group in groups:
        rows = [
            [_code_cell(option.invocation), option.help]
            for option in options
            if option.group == group
        ]
        caption = "" if group is None else f"{group}:\n\n"
        tables.append(caption + format_table(["option", "meaning"], rows, markdown=True))
    return "\n\n".join(tables)


def policy_names() -> str:
    """Every registered policy name with its sides, level and summary, and the other names that
    a policy option takes."""
    rows = []
    off_ladder = len(LADDER) + 1  # sorted after the ladder's levels
    for entry in sorted(
        REGISTRY.values(), key=lambda entry: (entry.level or off_ladder, entry.name)
    ):
        sides = "both" if len(entry.sides) > 1 else entry.sides[0].role
        levels = (
            ", ".join(f"`{side.ladder_prefix}{entry.level}`" for side in entry.sides)
            if entry.level is not None
            else "none"
        )
        rows.append([f"`{entry.name}`", sides, levels, entry.summary])
    top = len(LADDER)
    suffixes = " or ".join(f"`{suffix}`" for suffix in SAVED_POLICY_SUFFIXES)
    table = format_table(["name", "flies", "ladder level", "what"], rows, markdown=True)
    return table + (
        f"\n\nA ladder level names its policy: `p1` to `p{top}` for the pursuer, `e1` to "
        f"`e{top}` for the evader. A path ending in {suffixes} is a saved policy. Names joined "
        f"by `{MIXTURE_SEPARATOR}` make a mixture, which draws one of them for each game: "
        f"`{MIXTURE_SEPARATOR.join(ladder_names(PURSUER)[-2:])}`."
    )


def tuned_constants() -> str:
    """The constants of each tuned policy in each scenario, beside those of its untuned form."""
    tables = []
    for name, tunable in TUNABLE.items():
        header = ["constant", "range", "untuned", *(f"`{scenario}`" for scenario in SHIPPED[name])]
        rows = [
            [
                f"`{key}`",
                f"{low:g} to {high:g}",
                f"{tunable.start[key]:g}",
                *(f"{constants[key]:g}" for constants in SHIPPED[name].values()),
            ]
            for key, (low, high) in tunable.ranges.items()
        ]
        tables.append(f"`{name}`:\n\n" + format_table(header, rows, markdown=True))
    return "\n\n".join(tables)


def _console(commands: str, *, failing: bool) -> str:
    lines = []
    for command in filter(None, (line.strip() for line in commands.splitlines())):
        run = docs_runs.run_command(command)
        if run.status != (2 if failing else 0):
            expected = "fail with status 2" if failing else "succeed"
            raise PluginError(f"{command!r} should {expected}, exited {run.status}: {run.output}")
        lines += [f"$ {command}", run.output.rstrip("\n")]
    if not lines:
        raise PluginError("no command to run")
    return "```console\n" + "\n".join(lines) + "\n```"


def citation() -> str:
    """``CITATION.cff`` as a BibTeX entry."""
    cff = yaml.safe_load((ROOT / "CITATION.cff").read_text(encoding="utf-8"))
    authors = " and ".join(
        f"{{{author['name']}}}"
        if "name" in author
        else f"{author['family-names']}, {author['given-names']}"
        for author in cff["authors"]
    )
    fields = {"author": authors, "title": f"{{{cff['title']}}}", "version": cff["version"]}
    if "license" in cff:
        fields["license"] = cff["license"]
    width = max(map(len, fields))
    lines = [f"  {key.ljust(width)} = {{{value}}}," for key, value in fields.items()]
    return "```bibtex\n@software{zeb,\n" + "\n".join(lines) + "\n}\n```"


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
    "ladder-table": _no_arguments(ladder_table),
    "ladder-tournament": _no_arguments(ladder_tournament),
    "claims": docs_figures.check_claims,
    "command-options": command_options,
    "policy-names": _no_arguments(policy_names),
    "tuned-constants": _no_arguments(tuned_constants),
    "console": functools.partial(_console, failing=False),
    "console-errors": functools.partial(_console, failing=True),
    "citation": _no_arguments(citation),
    "scenario-ladders": _no_arguments(scenario_docs.scenario_ladders),
    "contested-calibration": _no_arguments(scenario_docs.calibration),
    "shipped-agents": _no_arguments(shipped_docs.shipped_agents),
    "exploitability": _no_arguments(exploitability_docs.exploitability_tables),
}

RUN_EPISODE_PLOT = "zeb run --plot zeb-run-episode.png"
"""The command whose figure is the site's ``zeb-run-episode.png``, as docs/command.md shows it."""


def expand_markers(markdown: str, where: str) -> str:
    """``markdown`` with every figure quoted and every marker replaced by what it generates."""

    def expand(marker: re.Match) -> str:
        name, arguments = marker.group(1), (marker.group(2) or "").strip()
        if name not in MARKERS:
            raise PluginError(
                f"{where}: unknown marker {name!r} (known: {', '.join(MARKERS)}); an HTML "
                "comment on a line of its own that starts with a lower-case word is a marker"
            )
        try:
            return MARKERS[name](arguments)
        except PluginError as error:
            raise PluginError(f"{where}: {name}: {error}") from None

    try:
        quoted = docs_figures.quote_figures(markdown)
    except PluginError as error:
        raise PluginError(f"{where}: {error}") from None
    return _MARKER.sub(expand, quoted)


def on_pre_build(**_: object) -> None:
    _documented.clear()


def generated_files() -> dict[str, bytes]:
    """The site's files that are drawn by running the code, by their path in the site."""
    return {
        "zeb-eval-heatmap.png": docs_runs.ladder_run().heat_map,
        "zeb-run-episode.png": docs_runs.run_command(RUN_EPISODE_PLOT).files["zeb-run-episode.png"],
        shipped_docs.HEAT_MAP: shipped_docs.heat_map(),
    }


def on_files(files: Files, config, **_: object) -> Files:
    for path, content in generated_files().items():
        stale = files.get_file_from_path(path)
        if stale is not None:
            files.remove(stale)
        files.append(File.generated(config, path, content=content))
    return files


def on_page_markdown(markdown: str, page, **_: object) -> str:
    return expand_markers(markdown, page.file.src_uri)


def on_post_build(**_: object) -> None:
    missing = sorted(set(public_modules()) - _documented)
    if missing:
        raise PluginError(
            f"public modules on no API reference page: {', '.join(missing)} "
            "(add an api-modules marker for their package to a page under docs/api/)"
        )
