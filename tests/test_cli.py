"""The zeb command: zeb run's outputs, its plot, its progress bar, zeb settings, --version, and
the one-line errors that stop a bad command before any episode is played."""

import fcntl
import json
import os
import pty
import struct
import subprocess
import sys
import termios
from pathlib import Path

import pytest

import zeb.cli.command
import zeb.cli.options
import zeb.cli.run
from zeb.cli import main
from zeb.core.settings import SETTING_KEYS

SUMMARY_KEYS = {
    "episodes",
    "captures",
    "fuel_outs",
    "time_limits",
    "mean_time_to_capture_s",
    "mean_pursuer_fuel_spent_km_s",
    "mean_evader_fuel_spent_km_s",
    "mean_closest_approach_km",
    "min_closest_approach_km",
    "mean_pursuer_return",
}


def zeb_command(*args, cwd, **streams):
    streams = streams or {"capture_output": True}
    return subprocess.run(
        [sys.executable, "-m", "zeb", *args], cwd=cwd, text=True, timeout=120, **streams
    )


def test_run_writes_a_png_and_json(tmp_path):
    done = zeb_command("run", "--episodes", "3", "--plot", "out.png", "--json", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert SUMMARY_KEYS <= report.keys()
    assert report["episodes"] == 3
    assert report["captures"] + report["fuel_outs"] + report["time_limits"] == 3
    assert report["pursuer"] == "closing" and report["evader"] == "passive"
    assert report["random_seed"] == 42
    assert done.stderr == ""  # no progress bar when stderr is not a terminal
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


def played_an_episode(*_):
    raise AssertionError("an episode was played")


@pytest.mark.parametrize(
    ("args", "message"),
    [
        ([], "zeb: error: the following arguments are required: COMMAND"),
        (["fly"], "zeb: error: argument COMMAND: invalid choice: 'fly'"),
        (["run", "--episodes", "0"], "expected a positive whole number, got '0'"),
        (["run", "--episodes", "many"], "expected a positive whole number, got 'many'"),
        (
            ["run", "--pursuer", "flee"],
            "argument --pursuer: expected one of closing, passive, random, intercept, "
            "intercept_tuned, ppo or a saved policy PATH.zip|PATH.npz, got 'flee'",
        ),
        (
            ["run", "--evader", "closing"],
            "argument --evader: expected one of passive, random, flee, dodge, dodge_tuned, ppo "
            "or a saved policy PATH.zip|PATH.npz, got 'closing'",
        ),
        (
            ["run", "--seed", "x"],
            "argument --seed: setting 'random_seed' takes an integer, got 'x'",
        ),
        (["run", "--set", "capture_distance"], "expected KEY=VALUE, got 'capture_distance'"),
        (
            ["run", "--set", "warp=9"],
            f"argument --set: unknown setting 'warp'; the settings are {', '.join(SETTING_KEYS)}",
        ),
        (
            ["run", "--set", "capture_distance=nan"],
            "setting 'capture_distance' must be finite, got nan",
        ),
        (
            ["run", "--set", "terminal_time=-inf"],
            "setting 'terminal_time' must be finite, got -inf",
        ),
        (
            ["run", "--set", "sma_base=1e39"],
            "setting 'sma_base' must be finite in single precision, got 1e+39",
        ),
        (["run", "--seed", "4294967296"], "setting 'random_seed' must fit in 32 bits"),
        (["run", "--seed", "-2147483649"], "setting 'random_seed' must fit in 32 bits"),
        (["run", "--set", "timestep=fast"], "setting 'timestep' takes a number, got 'fast'"),
        (["run", "--set", "random_seed=1.5"], "setting 'random_seed' takes an integer"),
        (["run", "--set", "month=13"], "bad settings: ZEBEnvironment: month must be in [1, 12]"),
        (["run", "--plot", "out.xyz"], "--plot: unsupported file type '.xyz'"),
        (["run", "--plot", "no/such/out.png"], "--plot: directory 'no/such' does not exist"),
        (["run", "--plot", "folder.png"], "--plot: 'folder.png' is a directory"),
        (["run", "--video", "folder.png/no/out.gif"], "--video: directory 'folder.png/no'"),
        (["run", "--video", "folder.gif"], "--video: 'folder.gif' is a directory"),
        (["eval", "--csv", "folder.png"], "zeb eval: error: --csv: 'folder.png' is a directory"),
        (["eval", "--seed", "2147483648"], "setting 'random_seed' must fit in 32 bits"),
        (
            ["run", "--scenario", "easy"],
            "argument --scenario: unknown scenario 'easy'; the scenarios are default, contested, "
            "pursuer_advantage",
        ),
        (["run", "--frobnicate"], "unrecognized arguments: --frobnicate"),
        (["settings", "--plot", "x.png"], "unrecognized arguments: --plot x.png"),
    ],
)
def test_bad_options_and_settings(capsys, monkeypatch, tmp_path, args, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "folder.png").mkdir()
    (tmp_path / "folder.gif").mkdir()
    monkeypatch.setattr(zeb.cli.run, "play_episode", played_an_episode)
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
    for label in ("captures", "fuel_outs", "time_limits", "mean time to capture"):
        assert label in out
    assert main(["run", "--episodes", "2", "--seed", "7", "--json"]) == 0
    by_seed = json.loads(capsys.readouterr().out)
    assert main(["run", "--episodes", "2", "--set", "random_seed=7", "--json"]) == 0
    by_setting = json.loads(capsys.readouterr().out)
    assert by_seed == by_setting


def test_a_scenario_is_its_settings_under_set(capsys):
    common = ["run", "--episodes", "2", "--evader", "flee", "--pursuer", "intercept"]
    assert main([*common, "--scenario", "contested", "--set", "capture_distance=4"]) == 0
    heading = capsys.readouterr().out.splitlines()[0]
    assert heading == (
        "2 episodes, pursuer intercept, evader flee, random_seed 42, scenario contested"
    )
    assert main([*common, "--scenario", "contested", "--set", "capture_distance=4", "--json"]) == 0
    scenario = json.loads(capsys.readouterr().out)
    assert scenario["scenario"] == "contested"
    assert scenario["settings"] == {"dv_init_red": 0.21, "capture_distance": 4.0}
    assert (
        main([*common, "--set", "dv_init_red=0.21", "--set", "capture_distance=4", "--json"]) == 0
    )
    by_hand = json.loads(capsys.readouterr().out)
    assert by_hand["scenario"] == "default"
    assert {**scenario, "scenario": "default"} == by_hand
    assert main([*common, "--scenario", "contested", "--set", "dv_init_red=0.3", "--json"]) == 0
    assert json.loads(capsys.readouterr().out)["settings"] == {"dv_init_red": 0.3}


@pytest.mark.skipif(not Path("/sys").is_dir(), reason="needs a read-only sysfs")
def test_an_unwritable_plot_is_refused_before_any_episode(capsys, monkeypatch):
    monkeypatch.setattr(zeb.cli.run, "play_episode", played_an_episode)
    with pytest.raises(SystemExit) as stop:
        main(["run", "--plot", "/sys/zeb-run.png"])
    assert stop.value.code == 2
    assert capsys.readouterr().err == (
        "zeb run: error: --plot: cannot write '/sys/zeb-run.png': Permission denied\n"
    )


def test_the_plot_check_leaves_files_as_they_were(tmp_path):
    existing = tmp_path / "kept.png"
    existing.write_bytes(b"old")
    parser = zeb.cli.command.parser()
    zeb.cli.options.check_writable(parser, "--plot", existing)
    zeb.cli.options.check_writable(parser, "--plot", tmp_path / "new.png")
    assert existing.read_bytes() == b"old"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["kept.png"]


def test_a_game_that_fails_mid_run_ends_in_one_line(capsys):
    # A step of 1e30 s is beyond what the Kepler solver can reach.
    with pytest.raises(SystemExit) as stop:
        main(["run", "--set", "timestep=1e30", "--set", "terminal_time=1e30"])
    assert stop.value.code == 2
    out, err = capsys.readouterr()
    assert out == ""
    assert err.startswith(
        "zeb run: error: episode 2: Kepler solver failed to converge after 1001 iterations."
    )
    assert err.count("\n") == 1


def test_progress_bar_on_a_terminal(tmp_path):
    leader, follower = pty.openpty()
    rows, columns = 24, 80  # a new terminal is 0 columns wide, too narrow for any bar
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    done = zeb_command(
        "run", "--episodes", "3", cwd=tmp_path, stdout=subprocess.PIPE, stderr=follower
    )
    os.close(follower)
    frames = b""
    try:
        while chunk := os.read(leader, 1 << 16):
            frames += chunk
    except OSError:  # the terminal reports EIO once everything is read
        pass
    finally:
        os.close(leader)
    assert done.returncode == 0
    assert b"\rzeb run:" in frames and b"3/3" in frames


def test_version(capsys):
    with pytest.raises(SystemExit) as stop:
        main(["--version"])
    assert stop.value.code == 0
    assert capsys.readouterr().out == f"zeb {zeb.__version__}\n"


def test_settings_lists_every_key_with_its_type_default_unit_and_meaning(capsys):
    assert main(["settings", "--json"]) == 0
    listed = json.loads(capsys.readouterr().out)
    assert [entry["key"] for entry in listed] == list(SETTING_KEYS)
    by_key = {entry.pop("key"): entry for entry in listed}
    assert by_key["random_seed"]["type"] == "int" and by_key["random_seed"]["default"] == 42
    assert by_key["capture_distance"] == {
        "type": "float",
        "default": 5.0,
        "unit": "km",
        "meaning": "the pursuer captures when a step ends closer than this",
    }
    assert by_key["reward_fuel_weight"]["default"] == -0.05
    assert all(entry["meaning"] for entry in by_key.values())

    assert main(["settings"]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].split() == ["key", "type", "default", "unit", "meaning"]
    assert [line.split()[0] for line in lines[1:]] == list(SETTING_KEYS)
    assert lines[SETTING_KEYS.index("dv_init_red") + 1].split()[:4] == [
        "dv_init_red",
        "float",
        "0.2",
        "km/s",
    ]
