"""The shipped agents' evaluation, played by the installed package at build time.

The ``shipped-agents`` marker of ``docs_hooks``: for each scenario with an agent of its own
(:mod:`zeb.policies.trained`), a table of ``ppo`` and every scripted pursuer against every
scripted evader and ``ppo``, on games no training used, and each agent's targets marked met or
missed from those games: those it was trained for, and those against the strongest players
(every tuned scripted level, and the exploitability of ``exploitability_docs``). The home
page's heat map (:data:`HEAT_MAP`) and the figures it quotes come from the same games, played
once per process.
"""

from __future__ import annotations

import functools
import logging
import time
from collections.abc import Callable

import docs_runs
import exploitability_docs

from zeb.core.scenarios import SCENARIOS, scenario_settings
from zeb.core.sides import EVADER, PURSUER, SIDES, Side
from zeb.evaluation.tournament import PairResult, Tournament, run_tournament
from zeb.policies import TRAINED_POLICY, ladder_names
from zeb.policies.trained import shipped_scenario

GAMES = 200
SEED = 5_000_000
"""No training game and no other evaluation plays these seeds."""

HEAT_MAP = "shipped-agents-heatmap.png"
"""The site's heat map of the games of :data:`HEAT_MAP_SCENARIO`, on the home page."""
HEAT_MAP_SCENARIO = "contested"
"""The scenario on the home page: the pursuer's larger budget leaves many pairs undecided,
where the default scenario's equal budgets decide nearly every one."""

_log = logging.getLogger(f"mkdocs.hooks.{__name__}")

Pair = Callable[[str, str], PairResult]


UNTUNED = {PURSUER: ("intercept",), EVADER: ("dodge",)}
"""The level-4 policies before their tuning, which the shipped agents' targets name."""


def _cell(pair: PairResult) -> str:
    summary = pair.summary
    time_text = f"{summary.mean_time_to_capture_s:.0f} s" if summary.mean_time_to_capture_s else "–"
    return f"{summary.captures} · {time_text} · {summary.mean_pursuer_fuel_spent_km_s:.3f}"


def _verdict(holds: bool) -> str:
    return "**met**" if holds else "**missed**"


def _captures(pair: PairResult) -> int:
    return pair.summary.captures


def _time(pair: PairResult) -> float:
    return pair.summary.mean_time_to_capture_s or float("inf")


def pursuer_fuel(pair: PairResult) -> float:
    """The pursuer's mean fuel per episode of ``pair`` (km/s)."""
    return pair.summary.mean_pursuer_fuel_spent_km_s


def _default_targets(pair: Pair) -> list[str]:
    targets = []
    for evader in ("passive", "random"):
        mine, theirs = pair(TRAINED_POLICY, evader), pair("closing", evader)
        as_often = _captures(mine) >= _captures(theirs)
        faster, cheaper = _time(mine) < _time(theirs), pursuer_fuel(mine) < pursuer_fuel(theirs)
        targets.append(
            f"- The pursuer against `{evader}`: captures at least as often as `closing` "
            f"({_captures(mine)} against {_captures(theirs)}): {_verdict(as_often)}; faster or "
            f"cheaper ({_time(mine):.0f} s against {_time(theirs):.0f} s, {pursuer_fuel(mine):.3f} "
            f"km/s against {pursuer_fuel(theirs):.3f}): {_verdict(faster or cheaper)}"
            f"{', both' if faster and cheaper else ''}."
        )
    return targets


def _against_the_strongest(scenario: str, side: Side, pair: Pair) -> str:
    """Whether ``side``'s agent beats every scripted level of the other side at least as often
    as its own side's strongest scripted player does, and is less exploitable than that one."""
    strongest = ladder_names(side)[-1]
    counts = []
    for other in ladder_names(side.other):
        if side is PURSUER:
            mine, theirs = _captures(pair(TRAINED_POLICY, other)), _captures(pair(strongest, other))
        else:
            mine, theirs = _captures(pair(other, TRAINED_POLICY)), _captures(pair(other, strongest))
        counts.append((other, mine, theirs, mine >= theirs if side is PURSUER else mine <= theirs))
    best = {
        record.target: record.best
        for record in exploitability_docs.load_results()
        if record.scenario == scenario and record.side == side.role
    }
    exploited, reference = best[TRAINED_POLICY].score, best[strongest].score
    verb = "catches" if side is PURSUER else "is caught by"
    listed = ", ".join(f"`{other}` {mine} against {theirs}" for other, mine, theirs, _ in counts)
    return (
        f"- The {side.role} against the strongest: {verb} every scripted level of the other "
        f"side {'at least' if side is PURSUER else 'at most'} as often as `{strongest}` "
        f"({listed}): {_verdict(all(holds for *_, holds in counts))}; less exploitable than it "
        f"([exploitability](evaluation.md#exploitability) {exploited:.3f} against "
        f"{reference:.3f}): {_verdict(exploited < reference)}"
        f"{', equal' if exploited == reference else ''}."
    )


# The targets a scenario's agents were trained for besides those against the tuned ladder, which
# every agent is judged by (contested's were trained for those alone).
_TARGETS: dict[str, Callable[[Pair], list[str]]] = {"default": _default_targets}


@functools.cache
def shipped_tournament(name: str) -> Tournament:
    """Scenario ``name``'s games: ``ppo`` and every scripted pursuer of the ladder against
    every scripted evader and ``ppo``, with the level-4 policies before their tuning beside
    them (``intercept`` and ``dodge``), which the shipped agents were trained and judged
    against."""
    started = time.perf_counter()
    pursuers = [*ladder_names(PURSUER), *UNTUNED[PURSUER], TRAINED_POLICY]
    evaders = [*ladder_names(EVADER), *UNTUNED[EVADER], TRAINED_POLICY]
    tournament = run_tournament(pursuers, evaders, GAMES, SEED, scenario_settings(name))
    _log.info("shipped agents of %s played in %.1f s", name, time.perf_counter() - started)
    return tournament


def heat_map() -> bytes:
    """The heat map of :data:`HEAT_MAP_SCENARIO`'s games (:data:`HEAT_MAP`), as PNG."""
    return docs_runs.heat_map(shipped_tournament(HEAT_MAP_SCENARIO), HEAT_MAP_SCENARIO)


def _section(name: str) -> str:
    own = [side.role for side in SIDES if shipped_scenario(side, name) == name]
    tournament = shipped_tournament(name)
    agents = " and ".join(f"the {role}" for role in own)
    targets = _TARGETS[name](tournament.pair) if name in _TARGETS else []
    own_sides = [side for side in (PURSUER, EVADER) if side.role in own]
    strongest = [_against_the_strongest(name, side, tournament.pair) for side in own_sides]
    trained_for = "\n".join(targets)
    strongest_text = "\n".join(strongest)
    table = tournament.matrix(
        _cell,
        pursuer_labels=[f"`{name}`" for name in tournament.pursuers],
        evader_labels=[f"`{name}`" for name in tournament.evaders],
        markdown=True,
    )
    return (
        f"### `{name}`\n\n`{TRAINED_POLICY}` is this scenario's own agent for {agents}"
        f"{'' if len(own) == len(SIDES) else ', and the default scenario’s for the other side'}."
        f" Each cell: captures of {GAMES} · mean time to capture · the pursuer's mean fuel "
        f"(km/s).\n\n{table}\n\n"
        + (f"The targets it was trained for:\n\n{trained_for}\n\n" if targets else "")
        + f"The targets against the strongest players, the tuned ladder:\n\n{strongest_text}\n"
    )


def scenarios() -> list[str]:
    """The scenarios with an agent of their own, in the order of :data:`SCENARIOS`."""
    return [
        scenario.name
        for scenario in SCENARIOS
        if any(shipped_scenario(side, scenario.name) == scenario.name for side in SIDES)
    ]


def shipped_agents() -> str:
    """A section for each scenario with an agent of its own."""
    sections = "\n".join(_section(name) for name in scenarios())
    return (
        f"Played when this page was built: {GAMES} games per pair, `random_seed` {SEED} to "
        f"{SEED + GAMES - 1}, which no training game used.\n\n{sections}"
    )
