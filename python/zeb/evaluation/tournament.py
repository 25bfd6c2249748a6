"""Tournaments: every pursuer against every evader on the same seeds, the engine of ``zeb eval``.

A pair plays ``episodes`` games at once on a :class:`zeb.BatchEnv`: game i is the first episode
of ``random_seed = seed + i``, exactly what ``zeb run --seed <seed + i> --episodes 1`` plays, so
every pair meets the same initial states, and deterministic policies play the same episodes
(random ones draw for all games from one generator). Each game is followed to the end of its
first episode and reported as a :class:`zeb.evaluation.episodes.EpisodeResult`; the pair's
:class:`PairResult` adds a 95 % Wilson interval on the capture rate and the pair's score
(:func:`episode_score`).
"""

from __future__ import annotations

import math
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBSettings
from zeb.core.game_spec import GameSpec
from zeb.core.rules import CAPTURE, GAME_RULES, outcome_name
from zeb.core.settings import SettingValue
from zeb.core.sides import EVADER, PURSUER
from zeb.engine import PairEngine
from zeb.evaluation.episodes import EpisodeResult, Summary
from zeb.evaluation.tables import format_table, policy_label
from zeb.policies import Policy, check_policy_name, make_policy, seeded_policy

__all__ = [
    "PairResult",
    "Tournament",
    "check_names",
    "episode_score",
    "fuel_cell",
    "play_pair",
    "rate_cell",
    "run_tournament",
    "score_cell",
    "time_cell",
    "wilson_interval",
]

_Z95 = 1.959963984540054  # the standard normal quantile of 0.975


def wilson_interval(successes: int, trials: int, z: float = _Z95) -> tuple[float, float]:
    """The Wilson score interval of a binomial proportion (95 % by default)."""
    if trials < 1:
        raise ValueError("an interval needs at least one trial")
    p = successes / trials
    denominator = 1.0 + z * z / trials
    centre = (p + z * z / (2 * trials)) / denominator
    half = z * math.sqrt(p * (1 - p) / trials + z * z / (4 * trials * trials)) / denominator
    # At no success (or no failure) the bound is 0 (or 1) exactly; rounding would leave 3e-18.
    low = 0.0 if successes == 0 else max(0.0, centre - half)
    high = 1.0 if successes == trials else min(1.0, centre + half)
    return low, high


def episode_score(result: EpisodeResult, settings: ZEBSettings) -> float:
    """The pursuer's score of one episode, in [0, 1]: higher is better for the pursuer.

    A capture scores 0.5 plus up to 0.25 for time (``0.25 * (1 - t / terminal_time)``) and up
    to 0.25 for fuel (``0.25 * (1 - spent / dv_init_red)``). An escape scores under 0.5:
    ``0.5 * capture_distance / closest_approach``, so a near miss scores almost as much as the
    slowest, costliest capture.
    """
    if result.outcome == CAPTURE:
        time_share = result.time / settings.get_float("terminal_time")
        fuel_share = result.pursuer_fuel_spent / settings.get_float(PURSUER.budget_key)
        return 0.5 + 0.25 * (1.0 - min(time_share, 1.0)) + 0.25 * (1.0 - min(fuel_share, 1.0))
    closeness = settings.get_float("capture_distance") / max(result.closest_approach, 1e-300)
    return 0.5 * min(closeness, 1.0)


@dataclass(frozen=True)
class PairResult:
    """What one pursuer–evader pair came to over the tournament's episodes."""

    pursuer: str
    evader: str
    summary: Summary
    capture_rate: float
    capture_rate_low: float  # 95 % Wilson interval
    capture_rate_high: float
    score: float  # mean of episode_score

    def as_dict(self) -> dict[str, object]:
        """A flat record: the names as given, the policies they name (``p3`` names
        ``closing``), the summary's fields, the rate with its interval, the score."""
        return {
            "pursuer": self.pursuer,
            "evader": self.evader,
            "pursuer_policy": check_policy_name(self.pursuer, PURSUER),
            "evader_policy": check_policy_name(self.evader, EVADER),
            **self.summary.as_dict(),
            "capture_rate": self.capture_rate,
            "capture_rate_low": self.capture_rate_low,
            "capture_rate_high": self.capture_rate_high,
            "score": self.score,
        }


def play_pair(
    pursuer: Policy,
    evader: Policy,
    episodes: int,
    seed: int,
    game: GameSpec | Mapping[str, SettingValue] | None = None,
    num_threads: int | None = None,
    on_episodes_ended: Callable[[int], object] | None = None,
) -> list[EpisodeResult]:
    """Play the first episode of each of the seeds ``seed``, ``seed + 1``, ... (``episodes`` of
    them) of ``game`` in one batch, all games stepped together; their results in seed order.

    ``game`` is a :class:`~zeb.core.game_spec.GameSpec`, whose rules set the pursuer's rewards
    and so its return, or plain settings, played under the game's own rules.
    ``on_episodes_ended`` is called with the number of games that ended after each step.
    The games are stepped by :class:`zeb.engine.PairEngine`: each policy reads the observation
    kind it declares; plain functions are taken as policies (:func:`zeb.policies.as_policy`).
    """
    engine = PairEngine(
        episodes,
        pursuer,
        evader,
        GameSpec.from_settings(game, rules=GAME_RULES),
        num_threads=num_threads,
    )
    engine.start(seed)
    start = engine.batch.status()
    start_fuel, closest = start.fuel_left, start.distances
    pursuer_rewards: list[NDArray[np.float64]] = []
    results: list[EpisodeResult | None] = [None] * episodes
    while any(result is None for result in results):
        report = engine.step()
        pursuer_rewards.append(report.rewards[:, PURSUER.index])
        closest = np.minimum(closest, report.distances)
        ended = [
            game
            for game in np.flatnonzero(report.terminations | report.truncations)
            if results[game] is None
        ]
        for game in ended:
            spent = start_fuel[game] - report.fuel_left[game]
            results[game] = EpisodeResult(
                outcome=outcome_name(report.outcomes[game]),
                time=float(report.times[game]),
                pursuer_fuel_spent=float(spent[PURSUER.index]),
                evader_fuel_spent=float(spent[EVADER.index]),
                closest_approach=float(closest[game]),
                pursuer_return=math.fsum(float(step[game]) for step in pursuer_rewards),
            )
        if ended and on_episodes_ended is not None:
            on_episodes_ended(len(ended))
    return [result for result in results if result is not None]


def pair_result(
    pursuer: str, evader: str, results: Sequence[EpisodeResult], settings: ZEBSettings
) -> PairResult:
    """The pair's summary, capture rate with its 95 % interval, and mean score."""
    summary = Summary.of(results)
    low, high = wilson_interval(summary.captures, summary.episodes)
    scores = [episode_score(result, settings) for result in results]
    return PairResult(
        pursuer=pursuer,
        evader=evader,
        summary=summary,
        capture_rate=summary.captures / summary.episodes,
        capture_rate_low=low,
        capture_rate_high=high,
        score=math.fsum(scores) / len(scores),
    )


@dataclass(frozen=True)
class Tournament:
    """Every pursuer against every evader: ``pairs[i][j]`` is pursuer i against evader j."""

    pursuers: tuple[str, ...]
    evaders: tuple[str, ...]
    episodes: int
    seed: int
    pairs: tuple[tuple[PairResult, ...], ...]

    def pair(self, pursuer: str, evader: str) -> PairResult:
        """The result of ``pursuer`` against ``evader``, by their names in the tournament."""
        return self.pairs[self.pursuers.index(pursuer)][self.evaders.index(evader)]

    def records(self) -> list[dict[str, object]]:
        """One flat record per pair, pursuer by pursuer (rows of the CSV file)."""
        return [pair.as_dict() for row in self.pairs for pair in row]

    @property
    def pursuer_labels(self) -> tuple[str, ...]:
        """The pursuers as tables and pictures name them: ``closing (p3)``
        (:func:`zeb.evaluation.tables.policy_label`)."""
        return tuple(policy_label(name, PURSUER) for name in self.pursuers)

    @property
    def evader_labels(self) -> tuple[str, ...]:
        """The evaders as tables and pictures name them: ``flee (e3)``."""
        return tuple(policy_label(name, EVADER) for name in self.evaders)

    def matrix(
        self,
        cell: Callable[[PairResult], str],
        *,
        corner: str = "pursuer \\ evader",
        pursuer_labels: Sequence[str] | None = None,
        evader_labels: Sequence[str] | None = None,
        markdown: bool = False,
    ) -> str:
        """A matrix of ``cell`` of each pair, pursuers down and evaders across, as aligned text
        or as Markdown (:func:`zeb.evaluation.tables.format_table`); the rows and columns are
        labelled with :attr:`pursuer_labels` and :attr:`evader_labels` unless labels are given."""
        rows = [
            [label, *(cell(pair) for pair in row)]
            for label, row in zip(pursuer_labels or self.pursuer_labels, self.pairs)
        ]
        header = [corner, *(evader_labels or self.evader_labels)]
        return format_table(header, rows, markdown=markdown)

    def tables(self) -> str:
        """The capture rate with its interval, mean time to capture, mean fuel and score."""
        sections = [
            ("capture rate, % [95 % interval]", rate_cell),
            ("mean time to capture, s", time_cell),
            ("mean fuel spent, km/s (pursuer / evader)", fuel_cell),
            ("score (0..1, higher is better for the pursuer)", score_cell),
        ]
        return "\n\n".join(f"{title}\n{self.matrix(cell)}" for title, cell in sections)


# The cells of a tournament's tables. Markdown, for the docs, has an en dash for a range or a
# missing value, and keeps the fuel's two figures on one line; text keeps to ASCII.


def rate_cell(pair: PairResult, *, markdown: bool = False) -> str:
    """The capture rate in % with its 95 % interval: ``80 [71-87]``."""
    dash = "\u2013" if markdown else "-"
    low, high = 100 * pair.capture_rate_low, 100 * pair.capture_rate_high
    return f"{100 * pair.capture_rate:.0f} [{low:.0f}{dash}{high:.0f}]"


def time_cell(pair: PairResult, *, markdown: bool = False) -> str:
    """The mean time to capture in s, over the captures; a dash when there was none."""
    time = pair.summary.mean_time_to_capture_s
    return ("\u2013" if markdown else "-") if time is None else f"{time:.0f}"


def fuel_cell(pair: PairResult, *, markdown: bool = False) -> str:
    """The pursuer's and the evader's mean fuel spent, km/s: ``0.050 / 0.000``."""
    slash = "&nbsp;/&nbsp;" if markdown else " / "
    summary = pair.summary
    pursuer, evader = summary.mean_pursuer_fuel_spent_km_s, summary.mean_evader_fuel_spent_km_s
    return f"{pursuer:.3f}{slash}{evader:.3f}"


def score_cell(pair: PairResult) -> str:
    """The mean score, in [0, 1]."""
    return f"{pair.score:.3f}"


def check_names(pursuers: Sequence[str], evaders: Sequence[str]) -> None:
    """Raise ValueError for a name that is neither a policy nor a ladder level of its side.

    Registered names are checked without building anything; saved policies are loaded, so a
    missing or broken file is reported before any game is played.
    """
    for side, names in ((PURSUER, pursuers), (EVADER, evaders)):
        for name in names:
            make_policy(name, side)


def run_tournament(
    pursuers: Sequence[str],
    evaders: Sequence[str],
    episodes: int,
    seed: int,
    game: GameSpec | Mapping[str, SettingValue] | None = None,
    num_threads: int | None = None,
    on_episodes_ended: Callable[[int], object] | None = None,
    on_pair: Callable[[PairResult], object] | None = None,
) -> Tournament:
    """Play every pursuer against every evader on the seeds ``seed`` .. ``seed + episodes - 1``
    of ``game`` (as :func:`play_pair` takes it).

    Names are policy names of :mod:`zeb.policies` or ladder levels (:mod:`zeb.policies.registry`).
    Raises ValueError for an unknown name or bad settings before any game is played, and
    naming the pair when a policy's actions are refused (not finite, say). ``on_pair``
    receives each pair's result as soon as it is played, pursuer by pursuer.
    """
    game = GameSpec.from_settings(game, rules=GAME_RULES)
    check_names(pursuers, evaders)

    def play(pursuer: str, evader: str) -> PairResult:
        pursuer_policy = seeded_policy(pursuer, PURSUER, game, seed)
        evader_policy = seeded_policy(evader, EVADER, game, seed)
        try:
            results = play_pair(
                pursuer_policy, evader_policy, episodes, seed, game, num_threads, on_episodes_ended
            )
        except ValueError as error:
            # The settings were checked before: a policy's actions were refused.
            raise ValueError(f"pursuer {pursuer} against evader {evader}: {error}") from None
        result = pair_result(pursuer, evader, results, game.store)
        if on_pair is not None:
            on_pair(result)
        return result

    pairs = tuple(tuple(play(pursuer, evader) for evader in evaders) for pursuer in pursuers)
    return Tournament(tuple(pursuers), tuple(evaders), episodes, seed, pairs)
