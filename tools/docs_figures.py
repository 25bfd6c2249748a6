"""Figures that the pages quote from games played at build time, and the claims the pages make
about them, checked against the same games.

The sentences are the page's own; only their figures come from here. A page quotes a figure
inline as ``{{ NAME ARGUMENTS }}``, for instance ``{{ pursuer-fuel ladder intercept passive }}``
(the mean fuel that ``intercept`` spent against ``passive`` in the ladder tournament). The
names are the keys of :data:`FIGURES`; the first argument names a tournament of
:data:`TOURNAMENTS`, the others the policies of a pair or a side.

A ``claims`` marker lists the comparisons that a page's sentences make, one a line, as
``SIDE OP SIDE`` with OP one of ``<``, ``<=``, ``>``, ``>=``, ``=``: each side a figure as
quoted but without the braces, a number, or a number times a figure
(``0.1 * budget ladder evader``). The marker shows nothing; a comparison that no longer holds
fails the build and names itself. A missing capture time compares as infinite.
"""

from __future__ import annotations

import functools
import inspect
import math
import operator
import os
import re
from collections.abc import Callable
from dataclasses import dataclass

import docs_runs
import shipped_docs
from mkdocs.exceptions import PluginError

from _zeb_py import ZEBSettings
from zeb.core.scenarios import scenario_settings
from zeb.core.settings import make_settings
from zeb.core.sides import EVADER, PURSUER, Side
from zeb.evaluation.tournament import PairResult, Tournament, score_cell, time_cell
from zeb.policies import REGISTRY


@dataclass(frozen=True)
class Played:
    """A tournament with the settings it was played with."""

    tournament: Tournament
    settings: ZEBSettings


@dataclass(frozen=True)
class Figure:
    """A figure's value, for claims, and its text, for the page."""

    value: float
    text: str


def _ladder() -> Played:
    return Played(docs_runs.ladder_run().tournament, make_settings(None))


def _twice_budget() -> Played:
    # The scripted pursuers against the escaping evaders with twice the pursuer's budget.
    key = PURSUER.budget_key
    settings = {key: 2 * make_settings(None).get_float(key)}
    tournament = docs_runs.small_tournament(
        ("closing", "intercept"), ("flee", "dodge"), 20, tuple(settings.items())
    )
    return Played(tournament, make_settings(settings))


def _untuned() -> Played:
    # The level-4 policies under their own names, with their first constants, beside the tuned
    # ones and the levels below, on the ladder's games (the same seeds and episodes).
    tournament = docs_runs.small_tournament(
        ("passive", "random", "closing", "intercept", "intercept_tuned"),
        ("passive", "random", "flee", "dodge", "dodge_tuned"),
        docs_runs.LADDER_EPISODES,
        (),
    )
    return Played(tournament, make_settings(None))


def _shipped(scenario: str) -> Played:
    tournament = shipped_docs.shipped_tournament(scenario)
    return Played(tournament, make_settings(scenario_settings(scenario)))


TOURNAMENTS: dict[str, Callable[[], Played]] = {
    "ladder": _ladder,  # every ladder level against every level (docs_runs.ladder_run)
    "twice-budget": _twice_budget,
    "untuned": _untuned,  # the untuned level-4 policies beside the tuned ones
    # shipped-SCENARIO: a scenario's shipped agents against the ladder, as on the Training page
    **{f"shipped-{name}": functools.partial(_shipped, name) for name in shipped_docs.scenarios()},
}


class ClaimFailed(PluginError):
    """A comparison in the docs that the games no longer bear out."""


def _played(name: str) -> Played:
    if name not in TOURNAMENTS:
        raise PluginError(f"no tournament {name!r} (known: {', '.join(TOURNAMENTS)})")
    return TOURNAMENTS[name]()


def _pair(tournament: str, pursuer: str, evader: str) -> PairResult:
    played = _played(tournament).tournament
    for side, name, names in (
        (PURSUER, pursuer, played.pursuers),
        (EVADER, evader, played.evaders),
    ):
        if name not in names:
            raise PluginError(f"no {side.role} {name!r} in the {tournament} tournament")
    return played.pair(pursuer, evader)


def _side(role: str) -> Side:
    sides = {side.role: side for side in (PURSUER, EVADER)}
    if role not in sides:
        raise PluginError(f"no side {role!r} (pursuer or evader)")
    return sides[role]


def _count(value: int) -> Figure:
    return Figure(value, f"{value:,}")


def _km_s(value: float) -> Figure:
    return Figure(value, f"{value:.3f}")


def _capture_time(pair: PairResult) -> Figure:
    time = pair.summary.mean_time_to_capture_s
    return Figure(math.inf if time is None else time, time_cell(pair, markdown=True))


def _capture_rate(pair: PairResult) -> Figure:
    return Figure(100 * pair.capture_rate, f"{100 * pair.capture_rate:.0f}")


_OF_PAIR: dict[str, Callable[[PairResult], Figure]] = {
    "captures": lambda pair: _count(pair.summary.captures),
    "misses": lambda pair: _count(pair.summary.episodes - pair.summary.captures),
    "capture-rate": _capture_rate,  # %
    "capture-time": _capture_time,  # mean over the captures, s
    "pursuer-fuel": lambda pair: _km_s(pair.summary.mean_pursuer_fuel_spent_km_s),
    "evader-fuel": lambda pair: _km_s(pair.summary.mean_evader_fuel_spent_km_s),
    "score": lambda pair: Figure(pair.score, score_cell(pair)),
}


def _of_pair(name: str) -> Callable[[str, str, str], Figure]:
    def of_pair(tournament: str, pursuer: str, evader: str) -> Figure:
        return _OF_PAIR[name](_pair(tournament, pursuer, evader))

    return of_pair


def _evader_fuel_share(tournament: str, pursuer: str, evader: str, other: str) -> Figure:
    """``evader``'s fuel against ``pursuer`` as a percentage of ``other``'s against it."""
    mine, theirs = (
        _pair(tournament, pursuer, name).summary.mean_evader_fuel_spent_km_s
        for name in (evader, other)
    )
    share = round(100 * mine / theirs)  # compared as the page shows it
    return Figure(share, f"{share}")


def _caught_by_scripted(tournament: str, evader: str) -> Figure:
    pursuers = [name for name in _played(tournament).tournament.pursuers if REGISTRY[name].scripted]
    return _count(sum(_pair(tournament, name, evader).summary.captures for name in pursuers))


def _games_with_scripted(tournament: str) -> Figure:
    played = _played(tournament).tournament
    scripted = [name for name in played.pursuers if REGISTRY[name].scripted]
    return _count(len(scripted) * played.episodes)


def _episodes(tournament: str) -> Figure:
    return _count(_played(tournament).tournament.episodes)


def _pursuers(tournament: str) -> Figure:
    return _count(len(_played(tournament).tournament.pursuers))


def _evaders(tournament: str) -> Figure:
    return _count(len(_played(tournament).tournament.evaders))


def _games(tournament: str) -> Figure:
    played = _played(tournament).tournament
    return _count(len(played.pursuers) * len(played.evaders) * played.episodes)


def _budget(tournament: str, role: str) -> Figure:
    value = _played(tournament).settings.get_float(_side(role).budget_key)
    return Figure(value, f"{value:g}")


def _ladder_seconds() -> Figure:
    seconds = docs_runs.ladder_run().seconds
    return Figure(seconds, f"{seconds:.0f}")


def _cores() -> Figure:
    return _count(os.cpu_count() or 1)


FIGURES: dict[str, Callable[..., Figure]] = {
    **{name: _of_pair(name) for name in _OF_PAIR},  # TOURNAMENT PURSUER EVADER
    # TOURNAMENT PURSUER EVADER OTHER-EVADER
    "evader-fuel-share": _evader_fuel_share,  # %
    # TOURNAMENT EVADER
    "caught-by-scripted": _caught_by_scripted,
    # TOURNAMENT
    "games-with-scripted": _games_with_scripted,
    "episodes": _episodes,  # per pair
    "pursuers": _pursuers,
    "evaders": _evaders,
    "games": _games,
    # TOURNAMENT SIDE
    "budget": _budget,  # km/s
    # no arguments
    "ladder-seconds": _ladder_seconds,  # wall time of the ladder tournament's games
    "cores": _cores,
}


def figure(words: list[str]) -> Figure:
    """The figure named by ``words``: its name, then its arguments."""
    if not words or words[0] not in FIGURES:
        name = words[0] if words else ""
        raise PluginError(f"unknown figure {name!r} (known: {', '.join(FIGURES)})")
    make = FIGURES[words[0]]
    try:
        inspect.signature(make).bind(*words[1:])
    except TypeError:
        arguments = " ".join(inspect.signature(make).parameters).upper()
        raise PluginError(f"{words[0]} takes {arguments or 'no arguments'}") from None
    return make(*words[1:])


_QUOTE = re.compile(r"\{\{(.*?)\}\}")


def quote_figures(markdown: str) -> str:
    """``markdown`` with every ``{{ FIGURE }}`` replaced by the figure's text."""
    return _QUOTE.sub(lambda quote: figure(quote.group(1).split()).text, markdown)


def _close(left: float, right: float) -> bool:
    return math.isclose(left, right, rel_tol=1e-6)  # settings are single precision


_OPERATORS: dict[str, Callable[[float, float], bool]] = {
    "<": operator.lt,
    "<=": operator.le,
    ">": operator.gt,
    ">=": operator.ge,
    "=": _close,
}


def _number(word: str) -> float | None:
    try:
        return float(word)
    except ValueError:
        return None


def _claim_side(words: list[str]) -> Figure:
    if len(words) == 1 and _number(words[0]) is not None:
        return Figure(float(words[0]), words[0])
    if len(words) > 2 and words[1] == "*" and _number(words[0]) is not None:
        quoted = figure(words[2:])
        factor = float(words[0])
        return Figure(factor * quoted.value, f"{words[0]} * {quoted.text}")
    return figure(words)


def check_claims(lines: str) -> str:
    """Check each comparison of ``lines``, one a line; nothing to show when all hold."""
    claims = [line.split() for line in lines.splitlines() if line.strip()]
    if not claims:
        raise PluginError("no claim to check")
    for words in claims:
        ops = [k for k, word in enumerate(words) if word in _OPERATORS]
        if len(ops) != 1:
            raise PluginError(f"a claim compares two sides with one of {' '.join(_OPERATORS)}")
        (at,) = ops
        left, right = _claim_side(words[:at]), _claim_side(words[at + 1 :])
        if not _OPERATORS[words[at]](left.value, right.value):
            raise ClaimFailed(
                f"no longer true, rewrite the text around it: {' '.join(words)} "
                f"({left.text} against {right.text})"
            )
    return ""
