"""The scenarios page's tables, played by the installed package at build time.

The ``scenario-ladders`` marker of ``docs_hooks``: a section per scenario of
:mod:`zeb.core.scenarios` with the settings it changes and the tournament of the scripted
ladder levels 1 to 4 of both sides, capture rates with their intervals and every policy's
rating (:mod:`zeb.evaluation.ratings`).
"""

from __future__ import annotations

import logging
import time

from zeb.core.scenarios import SCENARIOS, Scenario, scenario_settings
from zeb.core.settings_table import setting_table
from zeb.core.sides import EVADER, PURSUER
from zeb.evaluation.ratings import Rating, tournament_ratings
from zeb.evaluation.tables import format_table
from zeb.evaluation.tournament import Tournament, rate_cell, run_tournament
from zeb.policies import ladder_names

# Per pair: the 3 scenarios' 48 pairs then play in 13 to 35 s on a busy 2-core machine, most
# of it intercept's planning; 200 games took twice as long for intervals a third narrower.
GAMES = 100
SEED = 42

_log = logging.getLogger(f"mkdocs.hooks.{__name__}")


def _settings_text(scenario: Scenario) -> str:
    if not scenario.settings:
        return ""
    infos = {info.key: info for info in setting_table()}
    changes = [
        f"`{key}` = {value:g} {infos[key].unit} (the game's own: {infos[key].default:g}), "
        f"{infos[key].meaning}"
        for key, value in scenario.settings.items()
    ]
    return f" It changes {'; '.join(changes)}; every other setting is the game's own."


def _rating_text(rating: Rating) -> str:
    # The interval is symmetric: the rating plus or minus its half-width.
    return f"{rating.rating:.1f} ± {(rating.rating_high - rating.rating_low) / 2:.1f}"


def _ladder_table(tournament: Tournament) -> str:
    """Capture rates, pursuers down and evaders across, with the ratings in the margins."""
    ratings = tournament_ratings(tournament)
    rows = [
        [
            label,
            *(rate_cell(pair, markdown=True) for pair in row),
            _rating_text(ratings.of(PURSUER.role, pursuer)),
        ]
        for pursuer, label, row in zip(
            tournament.pursuers, tournament.pursuer_labels, tournament.pairs
        )
    ]
    evader_ratings = [_rating_text(ratings.of(EVADER.role, name)) for name in tournament.evaders]
    rows.append(["rating", *evader_ratings, ""])
    header = [
        "capture rate, % [95 % interval]",
        *tournament.evader_labels,
        "rating",
    ]
    return format_table(header, rows, markdown=True)


def _section(scenario: Scenario) -> str:
    tournament = run_tournament(
        ladder_names(PURSUER),
        ladder_names(EVADER),
        GAMES,
        SEED,
        scenario_settings(scenario.name),
    )
    return (
        f"## `{scenario.name}`\n\n{scenario.description[0].upper()}{scenario.description[1:]}."
        f"{_settings_text(scenario)}\n\n{_ladder_table(tournament)}\n"
    )


def scenario_ladders() -> str:
    """Every scenario's section, each scenario's tournament played anew."""
    started = time.perf_counter()
    sections = "\n".join(_section(scenario) for scenario in SCENARIOS)
    _log.info("scenario ladders played in %.1f s", time.perf_counter() - started)
    return (
        f"Each table: {GAMES} games per pair, `random_seed` {SEED} to {SEED + GAMES - 1}, "
        f"pursuers down and evaders across.\n\n{sections}"
    )
