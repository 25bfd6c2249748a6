"""The scenarios page's tables, played by the installed package at build time.

The ``scenario-ladders`` marker of ``docs_hooks``: a section per scenario of
:mod:`zeb.core.scenarios` with the settings it changes and the tournament of the scripted
ladder levels 1 to 4 of both sides, capture rates with their intervals and every policy's
rating (:mod:`zeb.evaluation.ratings`). The ``contested-calibration`` marker: the contested
balance between the strongest players of both sides at pursuer's budgets around the scenario's
(:mod:`zeb.evaluation.calibration`).
"""

from __future__ import annotations

import logging
import time

from zeb.core.scenarios import SCENARIOS, Scenario, scenario_settings
from zeb.core.settings_table import setting_table
from zeb.core.sides import EVADER, PURSUER
from zeb.evaluation.baselines import EVALUATION_SEED_OFFSET
from zeb.evaluation.calibration import calibrate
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


# The contested pursuer's budgets around the balance, and its strongest players of both sides.
CALIBRATION_SCENARIO = "contested"
CALIBRATION_KEY = "dv_init_red"
CALIBRATION_VALUES = (0.204, 0.206, 0.208, 0.21, 0.212, 0.214)
CALIBRATION_PURSUERS = ("intercept_tuned", "ppo")
CALIBRATION_EVADERS = ("flee", "dodge_tuned", "ppo")
CALIBRATION_GAMES = 100
CALIBRATION_SEED = EVALUATION_SEED_OFFSET
BALANCE = 2 / 3
"""The share of captures that `contested` is meant to give the strongest pursuer."""


def calibration() -> str:
    """The contested balance at each pursuer's budget, and where it crosses two in three."""
    started = time.perf_counter()
    points = calibrate(
        CALIBRATION_SCENARIO,
        CALIBRATION_KEY,
        CALIBRATION_VALUES,
        CALIBRATION_PURSUERS,
        CALIBRATION_EVADERS,
        episodes=CALIBRATION_GAMES,
        seed=CALIBRATION_SEED,
    )
    _log.info("calibration played in %.1f s", time.perf_counter() - started)
    pairs = [(p, e) for p in CALIBRATION_PURSUERS for e in CALIBRATION_EVADERS]
    header = [f"`{CALIBRATION_KEY}`", *(f"{p} – {e}" for p, e in pairs), "balance"]
    rows = []
    for point in points:
        cells = [rate_cell(point.tournament.pair(p, e), markdown=True) for p, e in pairs]
        balance = point.balance
        text = f"**{rate_cell(balance, markdown=True)}** ({balance.pursuer} – {balance.evader})"
        rows.append([f"{point.value:g}", *cells, text])
    crossing = next(
        (n for n, point in enumerate(points) if point.balance.capture_rate >= BALANCE), None
    )
    if crossing is None:
        where = f"no budget up to {points[-1].value:g} holds it"
    elif crossing == 0:
        where = f"it holds already at {points[0].value:g}"
    else:
        where = (
            f"it is crossed between {points[crossing - 1].value:g} and "
            f"{points[crossing].value:g} km/s"
        )
    return (
        f"{CALIBRATION_GAMES} games per pair, `random_seed` {CALIBRATION_SEED} to "
        f"{CALIBRATION_SEED + CALIBRATION_GAMES - 1}; capture rate in % [95 % interval]. The "
        f"balance is the strongest pursuer's rate against the evader it catches least. Two in "
        f"three: {where}.\n\n" + format_table(header, rows, markdown=True)
    )
