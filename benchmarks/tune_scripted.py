"""Tune the ladder's level-4 scripted policies for each scenario; print the constants found.

For each scenario, two rounds of :func:`zeb.evaluation.tuning.tune`: first ``intercept_tuned``
against the strongest evaders (``flee``, ``dodge``, ``random`` and the scenario's shipped
agent, ``ppo``), then ``dodge_tuned`` against the strongest pursuers (``closing``,
``intercept``, the round's tuned pursuer and ``ppo``). Every candidate plays the same games,
the first episodes of the seeds from ``zeb.evaluation.tuning.TUNING_SEED`` on, which no
training, evaluation or docs tournament plays. The script prints each search's score before and
after and the constants, and writes them as JSON to ``--out``; ``zeb.policies.tuned.SHIPPED``
holds what it found with its defaults:

    python benchmarks/tune_scripted.py [--scenarios default,contested,pursuer_advantage]
        [--games 48] [--generations 3] [--population 10] [--out tuned.json]
        [--set KEY=VALUE] [--start tuned.json]

``--set`` tunes at other settings than the scenarios' own (to tune for a budget before making
it a scenario's); ``--start`` starts each search from the constants a file of ``--out`` holds
for the scenario, not from the untuned ones.

About 8 minutes a scenario on 2 cores shared with other work, with the defaults.
"""

from __future__ import annotations

import argparse
import json
import time
from functools import partial
from pathlib import Path

from zeb.cli.options import setting
from zeb.core.files import write_json
from zeb.core.game_spec import GameSpec
from zeb.core.scenarios import scenario_names
from zeb.core.sides import EVADER, PURSUER
from zeb.evaluation.tuning import TUNING_SEED, Opponent, SearchResult, tune
from zeb.policies import seeded_policy
from zeb.policies.tuned import TUNABLE

EVADERS = ("flee", "dodge", "random", "ppo")
PURSUERS = ("closing", "intercept", "ppo")


def named(name: str, side, game: GameSpec) -> Opponent:
    return partial(seeded_policy, name, side, game, TUNING_SEED)


def start_of(starts: dict | None, name: str, scenario: str) -> dict[str, float] | None:
    """The constants a ``--start`` file holds for the player in the scenario; none without one."""
    return starts[name][scenario] if starts is not None else None


def search(
    name: str, game: GameSpec, opponents: list[Opponent], args, start: dict[str, float] | None
) -> SearchResult:
    started = time.perf_counter()
    result = tune(
        TUNABLE[name],
        game,
        opponents,
        games=args.games,
        generations=args.generations,
        population=args.population,
        elite=max(1, args.population // 3),
        start=start,
    )
    print(
        f"{game.scenario:18} {name:16} score {result.start_score:.3f} -> {result.score:.3f} "
        f"({time.perf_counter() - started:.0f} s) {result.constants}",
        flush=True,
    )
    return result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenarios", default=",".join(scenario_names()))
    parser.add_argument("--games", type=int, default=48, help="per opponent and candidate")
    parser.add_argument("--generations", type=int, default=3)
    parser.add_argument("--population", type=int, default=10)
    parser.add_argument("--out", type=Path, default=None, help="write the constants as JSON")
    parser.add_argument("--set", dest="settings", type=setting, action="append", default=[])
    parser.add_argument("--start", type=Path, default=None, help="start from these constants")
    args = parser.parse_args()
    found: dict[str, dict[str, dict[str, float]]] = {name: {} for name in TUNABLE}
    starts = json.loads(args.start.read_text()) if args.start else None
    for scenario in args.scenarios.split(","):
        game = GameSpec(scenario, dict(args.settings))
        pursuer = search(
            "intercept_tuned",
            game,
            [named(name, EVADER, game) for name in EVADERS],
            args,
            start_of(starts, "intercept_tuned", scenario),
        )
        tuned_pursuer = partial(TUNABLE["intercept_tuned"].make, game.store, pursuer.constants)
        evader = search(
            "dodge_tuned",
            game,
            [named(name, PURSUER, game) for name in PURSUERS] + [tuned_pursuer],
            args,
            start_of(starts, "dodge_tuned", scenario),
        )
        found["intercept_tuned"][scenario] = pursuer.constants
        found["dodge_tuned"][scenario] = evader.constants
    if args.out is not None:
        write_json(args.out, found)
        print(f"constants: {args.out}")


if __name__ == "__main__":
    main()
