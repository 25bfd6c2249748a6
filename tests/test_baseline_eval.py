"""zeb.evaluation.baselines: the two pairings against fixed baselines, on the held-out games."""

import dataclasses

from zeb.core.game_spec import GameSpec
from zeb.core.settings import make_settings
from zeb.evaluation.baselines import EVALUATION_SEED_OFFSET, evaluate_against_baselines
from zeb.evaluation.tournament import run_tournament
from zeb.policies import seeded_policy


def test_the_pairings_are_tournament_games_on_the_held_out_seeds_under_the_rules():
    seed, episodes, store = 3, 4, make_settings({})
    first = seed + EVALUATION_SEED_OFFSET
    # closing stands in for a trained pursuer, flee for a trained evader.
    pursuer = seeded_policy("closing", "red_sat", store, first)
    evader = seeded_policy("flee", "blue_sat", store, first)
    evaluations = {
        rules: evaluate_against_baselines(
            pursuer,
            evader,
            iteration=7,
            env_steps=700,
            episodes=episodes,
            seed=seed,
            game=GameSpec(rules=rules),
        )
        for rules in ("game", "zero_sum")
    }
    expected = {}
    for key, evader_name in (("vs_passive", "passive"), ("by_closing", "flee")):
        summary = run_tournament(["closing"], [evader_name], episodes, first).pairs[0][0].summary
        expected[f"captures_{key}"] = summary.captures
        expected[f"return_{key}"] = summary.mean_pursuer_return
    game = dataclasses.asdict(evaluations["game"])
    assert game == {"iteration": 7, "env_steps": 700, "episodes": episodes, **expected}
    assert (game["captures_vs_passive"], game["captures_by_closing"]) == (episodes, 0)
    # Under zero_sum the pursuer that runs dry against flee pays for the time left.
    zero_sum = evaluations["zero_sum"]
    assert zero_sum.captures_by_closing == 0
    assert zero_sum.return_by_closing < game["return_by_closing"]
    assert zero_sum.return_vs_passive == game["return_vs_passive"]  # captures before any fuel-out
