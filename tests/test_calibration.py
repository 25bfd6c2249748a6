"""A scenario's balance as a setting varies: who plays, on which games, and the balance's pair."""

from __future__ import annotations

from zeb.core.game_spec import GameSpec
from zeb.evaluation.calibration import calibrate
from zeb.evaluation.episodes import Summary
from zeb.evaluation.tournament import play_pair
from zeb.policies.npz_file import load_policy
from zeb.policies.trained import shipped_policy_path
from zeb.policies.tuned import TUNABLE, shipped_constants


def test_the_players_fly_as_in_the_scenario_at_every_value():
    """At a budget that is not contested's, intercept_tuned flies contested's constants and ppo
    the contested agent: the same captures as those built by hand on the same games."""
    point = calibrate(
        "contested", "dv_init_red", [0.3], ["intercept_tuned"], ["ppo"], episodes=6, seed=11
    )[0]
    game = GameSpec.of({"dv_init_red": 0.3})
    pursuer = TUNABLE["intercept_tuned"].make(
        game.store, shipped_constants("intercept_tuned", "contested")
    )
    evader = load_policy(shipped_policy_path("evader", "contested"), "evader")
    by_hand = Summary.of(play_pair(pursuer, evader, 6, 11, game, num_threads=1))
    assert point.tournament.pair("intercept_tuned", "ppo").summary == by_hand


def test_the_balance_is_the_strongest_pursuer_against_its_hardest_evader():
    """passive catches a passive evader never, closing catches both evaders every time: the
    balance is closing against the first of its equally hard evaders."""
    points = calibrate(
        "default",
        "capture_distance",
        [5.0],
        ["passive", "closing"],
        ["random", "passive"],
        episodes=8,
        seed=3,
    )
    tournament, balance = points[0].tournament, points[0].balance
    assert tournament.pair("passive", "passive").summary.captures == 0
    assert (balance.pursuer, balance.evader) == ("closing", "random")
    assert balance.summary.captures == 8
