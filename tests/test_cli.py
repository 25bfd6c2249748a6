"""The zeb command: zeb run's outputs, its plot, and its one-line errors."""

import json
import subprocess
import sys

import pytest

from zeb.cli import main

SUMMARY_KEYS = {
    "episodes",
    "captures",
    "fuel_outs",
    "truncations",
    "mean_time_to_capture_s",
    "mean_pursuer_fuel_spent_km_s",
    "mean_evader_fuel_spent_km_s",
    "mean_closest_approach_km",
    "min_closest_approach_km",
    "mean_pursuer_return",
}


def zeb_command(*args, cwd):
    return subprocess.run(
        [sys.executable, "-m", "zeb", *args], cwd=cwd, capture_output=True, text=True, timeout=120
    )


def test_run_writes_a_png_and_json(tmp_path):
    done = zeb_command("run", "--episodes", "3", "--plot", "out.png", "--json", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert SUMMARY_KEYS <= report.keys()
    assert report["episodes"] == 3
    assert report["captures"] + report["fuel_outs"] + report["truncations"] == 3
    assert report["pursuer"] == "closing" and report["evader"] == "passive"
    assert report["random_seed"] == 42
    assert "3/3" in done.stderr  # the progress bar
    png = (tmp_path / "out.png").read_bytes()
    assert png.startswith(b"\x89PNG\r\n\x1a\n")
    import matplotlib.image

    picture = matplotlib.image.imread(tmp_path / "out.png")
    assert picture.shape[0] >= 400 and picture.shape[1] >= 800


def test_bad_option_exits_2_with_one_line(tmp_path):
    done = zeb_command("run", "--set", "capture_distance=-1", cwd=tmp_path)
    assert done.returncode == 2
    assert done.stdout == ""
    refused = "ZEBSettings: capture_distance must be > 0"
    assert done.stderr == f"zeb run: error: bad settings: {refused}\n"


@pytest.mark.parametrize(
    ("args", "message"),
    [
        ([], "zeb: error: the following arguments are required: COMMAND"),
        (["fly"], "zeb: error: argument COMMAND: invalid choice: 'fly'"),
        (["run", "--episodes", "0"], "expected a positive whole number, got '0'"),
        (["run", "--episodes", "many"], "expected a positive whole number, got 'many'"),
        (["run", "--pursuer", "flee"], "argument --pursuer: invalid choice: 'flee'"),
        (["run", "--evader", "closing"], "argument --evader: invalid choice: 'closing'"),
        (["run", "--seed", "x"], "argument --seed: invalid int value: 'x'"),
        (["run", "--set", "capture_distance"], "expected KEY=VALUE, got 'capture_distance'"),
        (["run", "--set", "warp=9"], "argument --set: unknown setting 'warp'"),
        (["run", "--set", "timestep=fast"], "setting 'timestep' takes a number, got 'fast'"),
        (["run", "--set", "random_seed=1.5"], "setting 'random_seed' takes an integer"),
        (["run", "--set", "month=13"], "bad settings: ZEBEnvironment: month must be in [1, 12]"),
        (["run", "--plot", "out.xyz"], "--plot: unsupported file type '.xyz'"),
        (["run", "--plot", "no/such/out.png"], "--plot: directory 'no/such' does not exist"),
        (["run", "--frobnicate"], "unrecognized arguments: --frobnicate"),
    ],
)
def test_bad_options_and_settings(capsys, args, message):
    with pytest.raises(SystemExit) as stop:
        main(args)
    assert stop.value.code == 2
    out, err = capsys.readouterr()
    assert out == ""
    assert err.count("\n") == 1 and err.endswith("\n")
    assert message in err


def test_table_and_seed(capsys):
    assert main(["run", "--episodes", "2", "--seed", "7", "--evader", "flee"]) == 0
    out, _ = capsys.readouterr()
    assert out.splitlines()[0] == "2 episodes, pursuer closing, evader flee, random_seed 7"
    for label in ("captures", "fuel-outs", "truncations", "mean time to capture"):
        assert label in out
    assert main(["run", "--episodes", "2", "--seed", "7", "--json"]) == 0
    by_seed = json.loads(capsys.readouterr().out)
    assert main(["run", "--episodes", "2", "--set", "random_seed=7", "--json"]) == 0
    by_setting = json.loads(capsys.readouterr().out)
    assert by_seed == by_setting
