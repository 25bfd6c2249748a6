"""zeb.evaluation.tournament and zeb eval: the matrix agrees with single games, intervals,
scores, output."""

import csv
import json
import subprocess
import sys

import pytest

from zeb.cli import main
from zeb.core.game import Game
from zeb.core.rules import CAPTURE, TIME_LIMIT
from zeb.core.scenarios import scenario_settings
from zeb.core.settings import make_settings
from zeb.evaluation.episodes import EpisodeResult, Summary, play_episode
from zeb.evaluation.ratings import tournament_ratings
from zeb.evaluation.tournament import episode_score, run_tournament, wilson_interval
from zeb.policies import ladder_names, make_policy, resolve_level


def test_the_matrix_holds_what_single_games_of_the_same_seeds_give():
    # Deterministic policies, so every number must agree with zeb run's episodes exactly.
    pursuers, evaders, seed, episodes = ["closing", "p4"], ["passive", "e4"], 7, 3
    tournament = run_tournament(pursuers, evaders, episodes, seed)
    for pursuer, row in zip(pursuers, tournament.pairs):
        for evader, pair in zip(evaders, row):
            games = [Game({"random_seed": seed + i}, record_track=True) for i in range(episodes)]
            singles = [
                play_episode(
                    game,
                    make_policy(resolve_level(pursuer, "red_sat"), "red_sat", game.settings),
                    make_policy(resolve_level(evader, "blue_sat"), "blue_sat", game.settings),
                )
                for game in games
            ]
            assert pair.summary == Summary.of(singles)
    assert tournament.pairs[0][0].summary.captures == episodes  # closing catches passive
    records = tournament.records()
    assert [(r["pursuer"], r["evader"]) for r in records] == [
        (p, e) for p in pursuers for e in evaders
    ]


@pytest.mark.parametrize(
    ("successes", "trials", "low", "high"),
    [(0, 10, 0.0, 0.27753), (5, 10, 0.23659, 0.76341), (10, 10, 0.72247, 1.0)],
)
def test_wilson_interval_matches_worked_values(successes, trials, low, high):
    assert wilson_interval(successes, trials) == pytest.approx((low, high), abs=1e-5)


@pytest.mark.parametrize("trials", [1, 50, 200])
def test_wilson_interval_reaches_0_and_1_exactly(trials):
    # Rounding used to leave a lower bound of 3.47e-18 at no capture, printed as such.
    assert wilson_interval(0, trials)[0] == 0.0
    assert wilson_interval(trials, trials)[1] == 1.0


def result(outcome, time, fuel, closest):
    return EpisodeResult(outcome, time, fuel, 0.0, closest, 0.0)


@pytest.mark.parametrize(
    ("episode", "score"),
    [
        (result(CAPTURE, 0.0, 0.0, 4.0), 1.0),  # at once, for nothing
        (result(CAPTURE, 3600.0, 0.2, 4.0), 0.5),  # at the bell, the whole budget
        (result(CAPTURE, 1800.0, 0.1, 4.0), 0.75),
        (result(TIME_LIMIT, 3600.0, 0.0, 10.0), 0.25),  # missed by twice the capture distance
        (result(TIME_LIMIT, 3600.0, 0.2, 5.0), 0.5),  # grazed the capture distance
    ],
)
def test_episode_score(episode, score):
    settings = make_settings({"dv_init_red": 0.2})
    assert episode_score(episode, settings) == pytest.approx(score, abs=1e-7)


def test_ladder_levels_name_the_policies_and_level_5_is_the_trained_agent():
    assert ladder_names("red_sat") == ["passive", "random", "closing", "intercept_tuned"]
    assert ladder_names("blue_sat") == ["passive", "random", "flee", "dodge_tuned"]
    assert resolve_level("e3", "blue_sat") == "flee" and resolve_level("flee", "blue_sat") == "flee"
    assert resolve_level("p5", "red_sat") == resolve_level("e5", "blue_sat") == "ppo"
    with pytest.raises(ValueError, match=r"no ladder level e9 \(levels e1 to e5\)"):
        resolve_level("e9", "blue_sat")


def test_eval_command_prints_json_and_writes_csv_and_heat_map(tmp_path):
    done = subprocess.run(
        [sys.executable, "-m", "zeb", "eval", "--pursuers", "closing", "--evaders", "e1,flee",
         "--episodes", "2", "--seed", "3", "--json", "--csv", "pairs.csv", "--plot", "heat.png"],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["random_seed"] == 3 and report["episodes"] == 2
    assert report["scenario"] == "default" and report["ratings"] is None
    assert [(p["pursuer"], p["evader"], p["captures"]) for p in report["pairs"]] == [
        ("closing", "e1", 2),
        ("closing", "flee", 0),
    ]
    assert [p["evader_policy"] for p in report["pairs"]] == ["passive", "flee"]
    assert report["pairs"][0]["capture_rate_low"] == pytest.approx(0.34238, abs=1e-5)
    assert done.stderr == ""  # no progress bar when stderr is not a terminal
    with (tmp_path / "pairs.csv").open() as file:
        rows = list(csv.DictReader(file))
    assert [(row["evader"], row["evader_policy"]) for row in rows] == [
        ("e1", "passive"),
        ("flee", "flee"),
    ]
    assert float(rows[0]["score"]) == pytest.approx(report["pairs"][0]["score"])
    assert (tmp_path / "heat.png").read_bytes().startswith(b"\x89PNG")


def test_eval_command_prints_the_matrices(capsys):
    assert main(["eval", "--pursuers", "p3", "--evaders", "e1", "--episodes", "1"]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "1 episode per pair, random_seed 42: pursuers down, evaders across"
    assert lines[2:5] == [
        "capture rate, % [95 % interval]",
        "pursuer \\ evader  passive (e1)",
        "closing (p3)      100 [21-100]",
    ]


def test_eval_command_rates_the_policies_of_a_scenario(capsys):
    argv = ["eval", "--pursuers", "closing,intercept", "--evaders", "flee", "--episodes", "3"]
    assert main([*argv, "--scenario", "contested", "--ratings", "--json"]) == 0
    report = json.loads(capsys.readouterr().out)
    tournament = run_tournament(
        ["closing", "intercept"], ["flee"], 3, 42, scenario_settings("contested")
    )
    assert report["scenario"] == "contested" and report["settings"] == {"dv_init_red": 0.21}
    assert report["pairs"] == tournament.records()
    assert report["ratings"] == tournament_ratings(tournament).records()
    assert main([*argv, "--scenario", "contested", "--ratings"]) == 0
    printed = capsys.readouterr().out
    assert printed.splitlines()[0] == (
        "3 episodes per pair, random_seed 42 to 44, scenario contested: pursuers down, "
        "evaders across"
    )
    assert printed.endswith(f"\n\n{tournament_ratings(tournament).table()}\n")


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["--pursuers", "p6"], "no ladder level p6 (levels p1 to p5)"),
        (["--evaders", "closing"], "unknown evader policy 'closing' (choose from passive,"),
        (["--pursuers", ","], "expected comma-separated names, got ','"),
        (["--episodes", "0"], "expected a positive whole number, got '0'"),
        (["--set", "capture_distance=-1"], "bad settings: ZEBSettings: capture_distance must be"),
        (["--plot", "heat.xyz"], "--plot: unsupported file type '.xyz'"),
        (["--csv", "no/such/pairs.csv"], "--csv: directory 'no/such' does not exist"),
    ],
)
def test_eval_command_refuses_bad_options_in_one_line(capsys, args, message):
    with pytest.raises(SystemExit) as stop:
        main(["eval", "--episodes", "1", *args])
    assert stop.value.code == 2
    error = capsys.readouterr().err
    assert error.startswith("zeb eval: error: ") and message in error
    assert error.count("\n") == 1
