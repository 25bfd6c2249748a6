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
- ``ladder-notes``: what the tournament shows, with its figures, checked against the games:
  a comparison that no longer holds fails the build;
- ``flee-notes``: how the scripted pursuers fare against the escaping evaders, at the default
  budget and at twice it, checked as ``ladder-notes`` is;
- ``command-options SUBCOMMAND``: the options of ``zeb SUBCOMMAND``, from the command's own
  parser (``zeb.cli.command.parser()``);
- ``policy-names``: every policy name with its sides, ladder level and summary;
- ``console`` followed by ``zeb`` command lines, one a line: each command with what it prints,
  run when the docs are built (each must succeed); ``console-errors`` the same for commands
  that must fail with status 2. The figure that ``zeb run --plot`` draws is the site's
  ``zeb-run-episode.png``;
- ``citation``: ``CITATION.cff`` at the repository's root as a BibTeX entry;
- ``scenario-ladders``: every scenario's scripted ladder played, with the ratings
  (``scenario_docs``);
- ``shipped-agents``: each scenario's shipped agents played against the ladder and each
  other, with their targets marked met or missed (``shipped_docs``).

Runs of the code (the tournament, ``zeb`` commands) are in ``docs_runs``, beside this file.

A marker with a name that is not in :data:`MARKERS` fails the build, so a misspelt one cannot
vanish from a page unnoticed.
"""

from __future__ import annotations

import argparse
import functools
import html
import inspect
import os
import pkgutil
import re
from collections.abc import Callable
from pathlib import Path

import docs_runs
import grimp
import scenario_docs
import shipped_docs
import tomllib
import yaml
from mkdocs.exceptions import PluginError
from mkdocs.structure.files import File, Files
from shipped_docs import pursuer_fuel

import zeb
from zeb.cli.command import parser as zeb_parser
from zeb.core import make_settings
from zeb.core.settings_table import settings_markdown
from zeb.core.sides import EVADER, PURSUER
from zeb.evaluation.tournament import PairResult
from zeb.policies import LADDER, REGISTRY, SAVED_POLICY_SUFFIXES, TRAINED_POLICY, ladder_names
from zeb.policies.registry import MIXTURE_SEPARATOR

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
    rows = [f"| level | pursuer (`p1` to `p{top}`) | evader (`e1` to `e{top}`) |", "|---|---|---|"]
    for level, pursuer, evader in LADDER:
        cells = [f"`{name}`: {REGISTRY[name].summary}" for name in (pursuer, evader)]
        rows.append(f"| {level} | {cells[0]} | {cells[1]} |")
    return "\n".join(rows)


def _matrix(title: str, run: docs_runs.LadderRun, cell: Callable[[PairResult], str]) -> str:
    rows = [f"| {title} | {' | '.join(run.evader_labels)} |"]
    rows.append("|---" * (len(run.evader_labels) + 1) + "|")
    for label, pairs in zip(run.pursuer_labels, run.tournament.pairs):
        rows.append(f"| {label} | {' | '.join(cell(pair) for pair in pairs)} |")
    return "\n".join(rows)


def _rate(pair: PairResult) -> str:
    low, high = round(100 * pair.capture_rate_low), round(100 * pair.capture_rate_high)
    return f"{100 * pair.capture_rate:.0f} [{low}–{high}]"


def _capture_time(pair: PairResult) -> str:
    time = pair.summary.mean_time_to_capture_s
    return "–" if time is None else f"{time:.0f}"


def _fuel(pair: PairResult) -> str:
    summary = pair.summary
    pursuer, evader = summary.mean_pursuer_fuel_spent_km_s, summary.mean_evader_fuel_spent_km_s
    return f"{pursuer:.3f}&nbsp;/&nbsp;{evader:.3f}"  # kept on one line


def ladder_tournament() -> str:
    """The ladder tournament's four tables, with the command that plays the same games."""
    run = docs_runs.ladder_run()
    tournament, top = run.tournament, len(run.pursuer_labels)
    command = (
        f"zeb eval --pursuers {','.join(f'p{k}' for k in range(1, top + 1))} "
        f"--evaders {','.join(f'e{k}' for k in range(1, top + 1))} "
        f"--episodes {tournament.episodes} --plot heat.png"
    )
    parts = [f"```bash\n{command}\n```"]
    last = tournament.seed + tournament.episodes - 1
    parts.append(f"(`random_seed` {tournament.seed} to {last}; pursuers down, evaders across)")
    parts += [
        _matrix("capture rate % [95 % interval]", run, _rate),
        _matrix("mean time to capture, s", run, _capture_time),
        _matrix("mean fuel, km/s (pursuer / evader)", run, _fuel),
        _matrix("score", run, lambda pair: f"{pair.score:.3f}"),
    ]
    return "\n\n".join(parts)


class ClaimFailed(PluginError):
    """A sentence of the docs that the games no longer bear out."""


def _claim(holds: bool, sentence: str) -> None:
    if not holds:
        raise ClaimFailed(f"no longer true, rewrite the text around it: {sentence}")


def _km_s(value: float) -> str:
    return f"{value:.3f}"


def ladder_notes() -> str:
    """What the ladder tournament shows, each comparison checked against its games."""
    run = docs_runs.ladder_run()
    tournament = run.tournament
    pair = tournament.pair
    easy = ("passive", "random")
    closing = [pair("closing", evader) for evader in easy]
    intercept = [pair("intercept", evader) for evader in easy]
    sentence = (
        "`intercept` catches `passive` and `random` at least as often as `closing` does, on less "
        f"fuel ({' and '.join(_km_s(p.summary.mean_pursuer_fuel_spent_km_s) for p in intercept)}"
        " km/s against "
        f"{' and '.join(_km_s(p.summary.mean_pursuer_fuel_spent_km_s) for p in closing)}), "
        "trading time for it "
        f"({' and '.join(_capture_time(p) for p in intercept)} s to capture against "
        f"{' and '.join(_capture_time(p) for p in closing)}); its score is the higher against "
        "both."
    )
    for mine, theirs in zip(intercept, closing):
        _claim(
            mine.summary.captures >= theirs.summary.captures
            and mine.summary.mean_pursuer_fuel_spent_km_s
            < theirs.summary.mean_pursuer_fuel_spent_km_s
            and (mine.summary.mean_time_to_capture_s or 0)
            > (theirs.summary.mean_time_to_capture_s or 0)
            and mine.score > theirs.score,
            sentence,
        )
    notes = [sentence]
    if TRAINED_POLICY in tournament.pursuers:
        trained = [pair(TRAINED_POLICY, evader) for evader in easy]
        fuel = [
            f"{'more' if pursuer_fuel(mine) > pursuer_fuel(theirs) else 'less'} against "
            f"`{evader}` ({_km_s(pursuer_fuel(mine))} km/s against "
            f"{_km_s(pursuer_fuel(theirs))})"
            for evader, mine, theirs in zip(easy, trained, closing)
        ]
        sentence = (
            f"The trained pursuer (`{TRAINED_POLICY}`) is the fastest to capture both "
            f"({' and '.join(_capture_time(p) for p in trained)} s) and misses "
            f"{' and '.join(str(p.summary.episodes - p.summary.captures) for p in trained)} "
            f"of {tournament.episodes}; it spends {' and '.join(fuel)} than `closing`."
        )
        for evader, mine in zip(easy, trained):
            times = [
                pair(pursuer, evader).summary.mean_time_to_capture_s
                for pursuer in tournament.pursuers
                if pursuer != TRAINED_POLICY
            ]
            _claim(
                mine.summary.mean_time_to_capture_s is not None
                and all(
                    time is None or time > mine.summary.mean_time_to_capture_s for time in times
                ),
                sentence,
            )
        notes.append(sentence)
    if TRAINED_POLICY in tournament.evaders:
        scripted = [p for p in tournament.pursuers if REGISTRY[p].scripted]
        caught = sum(pair(pursuer, TRAINED_POLICY).summary.captures for pursuer in scripted)
        notes.append(
            f"The trained evader is caught in {caught} of the "
            f"{len(scripted) * tournament.episodes} games against the scripted pursuers "
            "(see [Training](training.md) for how both were trained and their own evaluation)."
        )
    games = len(tournament.pursuers) * len(tournament.evaders) * tournament.episodes
    timing = (
        f"Building this page played the {len(tournament.pursuers)} × {len(tournament.evaders)} "
        f"tournament ({games:,} episodes) in {run.seconds:.0f} s on {os.cpu_count()} cores."
    )
    return "\n".join([" ".join(notes), "", timing])


def flee_notes() -> str:
    """The scripted pursuers against `flee` and `dodge`, at the default budget (from the ladder
    tournament) and at twice it."""
    tournament = docs_runs.ladder_run().tournament
    pursuers, evaders = ("closing", "intercept"), ("flee", "dodge")
    episodes = tournament.episodes
    caught = [tournament.pair(p, "flee").summary.captures for p in pursuers]
    sentence = (
        f"`closing` and `intercept` catch `flee` in {caught[0]} and {caught[1]} of the "
        f"{episodes} default episodes of the tournament below."
    )
    _claim(max(caught) <= episodes // 20, sentence)  # "nobody catches flee": at most 5 %
    budget_key = PURSUER.budget_key
    budget = 2 * make_settings(None).get_float(budget_key)
    doubled = docs_runs.small_tournament(pursuers, evaders, 20, ((budget_key, budget),))
    rates = {(p, e): doubled.pair(p, e).summary.captures for p in pursuers for e in evaders}
    notes = [
        sentence,
        f"With twice the budget (`--set {budget_key}={budget:g}`) `closing` catches `flee` in "
        f"{rates['closing', 'flee']} of {doubled.episodes} episodes and `dodge` in "
        f"{rates['closing', 'dodge']}, `intercept` catches them in {rates['intercept', 'flee']} "
        f"and {rates['intercept', 'dodge']}.",
    ]
    flee_fuel = {
        p: tournament.pair(p, "flee").summary.mean_evader_fuel_spent_km_s for p in pursuers
    }
    dodge = {p: tournament.pair(p, "dodge").summary for p in tournament.pursuers}
    shares = [round(100 * dodge[p].mean_evader_fuel_spent_km_s / flee_fuel[p]) for p in pursuers]
    idle = [_km_s(dodge[p].mean_evader_fuel_spent_km_s) for p in ("passive", "random")]
    sentence = (
        "`dodge` escapes `closing` and `intercept` at least as often as `flee` does, on "
        f"{shares[0]} and {shares[1]} % of `flee`'s fuel against them (their pursuit makes it "
        f"dodge), and on almost nothing against `passive` and `random` ({idle[0]} and {idle[1]} "
        "km/s)."
    )
    evader_budget = make_settings(None).get_float(EVADER.budget_key)
    _claim(
        all(dodge[p].captures <= tournament.pair(p, "flee").summary.captures for p in pursuers)
        and all(share < 100 for share in shares)
        and all(
            dodge[p].mean_evader_fuel_spent_km_s < 0.1 * evader_budget
            for p in ("passive", "random")
        ),
        sentence,
    )
    return " ".join(notes) + "\n\n" + sentence


def _cell(text: str) -> str:
    return text.replace("|", "\\|")


def _code_cell(text: str) -> str:
    # A code span in a table cell would keep the backslash of an escaped "|": HTML instead,
    # on one line.
    escaped = html.escape(text).replace("|", "&#124;")
    return f'<code style="white-space: nowrap">{escaped}</code>'


def _invocation(action: argparse.Action) -> str:
    if action.nargs == 0:
        return ", ".join(action.option_strings)
    if action.metavar is not None:
        value = action.metavar
    elif action.choices is not None:
        value = "{" + ",".join(map(str, action.choices)) + "}"
    else:
        value = action.dest.upper()
    return f"{', '.join(action.option_strings)} {value}".strip()


def _subcommand(name: str) -> argparse.ArgumentParser:
    (commands,) = [
        action for action in zeb_parser()._actions if isinstance(action, argparse._SubParsersAction)
    ]
    if name not in commands.choices:
        raise PluginError(f"no subcommand {name!r} (there are {', '.join(commands.choices)})")
    return commands.choices[name]


def command_options(name: str) -> str:
    """A table of the options of ``zeb NAME``, a table per named group of options."""
    tables = []
    for group in _subcommand(name)._action_groups:
        actions = [
            action
            for action in group._group_actions
            if action.help != argparse.SUPPRESS and not isinstance(action, argparse._HelpAction)
        ]
        if not actions:
            continue
        rows = ["| option | meaning |", "|---|---|"]
        rows += [f"| {_code_cell(_invocation(a))} | {_cell(a.help or '')} |" for a in actions]
        caption = "" if group.title in ("options", "optional arguments") else f"{group.title}:\n\n"
        tables.append(caption + "\n".join(rows))
    return "\n\n".join(tables)


def policy_names() -> str:
    """Every registered policy name with its sides, level and summary, and the other names that
    a policy option takes."""
    rows = ["| name | flies | ladder level | what |", "|---|---|---|---|"]
    for entry in sorted(REGISTRY.values(), key=lambda entry: (entry.level, entry.name)):
        sides = "both" if len(entry.sides) > 1 else entry.sides[0].role
        levels = ", ".join(f"`{side.ladder_prefix}{entry.level}`" for side in entry.sides)
        rows.append(f"| `{entry.name}` | {sides} | {levels} | {entry.summary} |")
    top = len(LADDER)
    suffixes = " or ".join(f"`{suffix}`" for suffix in SAVED_POLICY_SUFFIXES)
    return "\n".join(rows) + (
        f"\n\nA ladder level names its policy: `p1` to `p{top}` for the pursuer, `e1` to "
        f"`e{top}` for the evader. A path ending in {suffixes} is a saved policy. Names joined "
        f"by `{MIXTURE_SEPARATOR}` make a mixture, which draws one of them for each game: "
        f"`{MIXTURE_SEPARATOR.join(ladder_names(PURSUER)[-2:])}`."
    )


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
    "ladder-notes": _no_arguments(ladder_notes),
    "flee-notes": _no_arguments(flee_notes),
    "command-options": command_options,
    "policy-names": _no_arguments(policy_names),
    "console": functools.partial(_console, failing=False),
    "console-errors": functools.partial(_console, failing=True),
    "citation": _no_arguments(citation),
    "scenario-ladders": _no_arguments(scenario_docs.scenario_ladders),
    "shipped-agents": _no_arguments(shipped_docs.shipped_agents),
}

RUN_EPISODE_PLOT = "zeb run --plot zeb-run-episode.png"
"""The command whose figure is the site's ``zeb-run-episode.png``, as docs/command.md shows it."""


def expand_markers(markdown: str, where: str) -> str:
    """``markdown`` with every marker replaced by what it generates."""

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

    return _MARKER.sub(expand, markdown)


def on_pre_build(**_: object) -> None:
    _documented.clear()


def generated_files() -> dict[str, bytes]:
    """The site's files that are drawn by running the code, by their path in the site."""
    return {
        "zeb-eval-heatmap.png": docs_runs.ladder_run().heat_map,
        "zeb-run-episode.png": docs_runs.run_command(RUN_EPISODE_PLOT).files["zeb-run-episode.png"],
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
