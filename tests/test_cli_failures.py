"""How the zeb command ends when it cannot finish: one line, exit 2 for bad input, 130 for an
interrupt with what was saved, a quiet end on a closed pipe; and runs that are never lost."""

from __future__ import annotations

import csv
import json
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import zeb.cli.run
import zeb.evaluation.tournament
from zeb.cli import main
from zeb.train.runs import SB3_FILES

TINY_RUN = ["--steps", "1024", "--envs", "8", "--eval-episodes", "1"]
SHORT = ["--set", "terminal_time=100"]


def zeb_process(*args: str, cwd: Path, **options) -> subprocess.Popen:
    return subprocess.Popen(
        [sys.executable, "-m", "zeb", *args], cwd=cwd, text=True, stderr=subprocess.PIPE, **options
    )


def make_run(folder: Path) -> Path:
    """A directory that looks like a finished zeb train run to the command line."""
    folder.mkdir()
    (folder / "config.json").write_text("{}")
    return folder


@pytest.mark.parametrize(
    ("setup", "args", "message"),
    [
        (
            make_run,
            ["train", "--out", "{path}", *TINY_RUN],
            "zeb train: error: --out: '{path}' already holds a run; continue it with --resume "
            "{path}, or start it afresh with --force",
        ),
        (
            lambda path: path.write_text("not a folder"),
            ["train", "--out", "{path}", *TINY_RUN],
            "zeb train: error: --out: '{path}' is a file, not a directory",
        ),
        *(
            (
                lambda path: (path.mkdir(), (path / "notes.txt").write_text("mine")),
                ["train", "--out", "{path}", *force, *TINY_RUN],
                "zeb train: error: --out: '{path}' holds files but no zeb run; choose another "
                "directory",
            )
            for force in ([], ["--force"])
        ),
        (
            lambda path: None,
            ["train", "--out", "{path}", "--opponent", "{path}.npz", *TINY_RUN],
            "zeb train: error: --opponent: no saved policy at '{path}.npz'",
        ),
        (
            lambda path: path.with_suffix(".zip").write_bytes(b"PK\x03\x04 not a whole archive"),
            ["train", "--out", "{path}", "--init", "{path}.zip", *TINY_RUN],
            "zeb train: error: --init: '{path}.zip' is not a zeb policy file: it is not a zip "
            "archive, or it is truncated",
        ),
        (
            lambda path: None,
            ["train", "--out", "{path}", "--init", "{path}.npz", *TINY_RUN],
            "zeb train: error: --init: no saved policy at '{path}.npz'",
        ),
        (
            lambda path: None,
            ["train", "--out", "{path}", "--steps", "1000", "--envs", "100000"],
            "zeb train: error: --steps 1000 is less than one rollout (100000 games x 128 steps "
            "= 12800000); ask for at least 12800000 steps or fewer --envs",
        ),
        (
            lambda path: None,
            ["train", "--out", "{path}", "--rules", "game", "--fuel-weight", "5", *TINY_RUN],
            "zeb train: error: --fuel-weight is an option of --rules zero_sum",
        ),
        (
            lambda path: None,
            ["train", "--out", "{path}", "--fuel-weight", "-1", *TINY_RUN],
            "zeb train: error: argument --fuel-weight: expected a finite number >= 0, got '-1'",
        ),
    ],
)
def test_bad_runs_are_refused_in_one_line_before_anything_is_written(
    tmp_path, capsys, setup, args, message
):
    pytest.importorskip("stable_baselines3")
    path = tmp_path / "run"
    setup(path)
    before = sorted(tmp_path.rglob("*"))
    with pytest.raises(SystemExit) as exit_info:
        main([arg.format(path=path) for arg in args])
    assert exit_info.value.code == 2
    assert capsys.readouterr().err == message.format(path=path) + "\n"
    assert sorted(tmp_path.rglob("*")) == before


def test_force_replaces_a_run_keeps_the_users_files_and_a_finished_run_is_not_trained_again(
    tmp_path, capsys
):
    pytest.importorskip("stable_baselines3")
    out = make_run(tmp_path / "run")
    (out / "checkpoints" / "step_999999").mkdir(parents=True)
    (out / "analysis").mkdir()
    (out / "analysis" / "fig.txt").write_text("mine")
    (out / "my_notes.txt").write_text("mine too")
    assert main(["train", "--out", str(out), "--force", *TINY_RUN, *SHORT]) == 0
    assert [path.name for path in (out / "checkpoints").iterdir()] == ["step_1024"]
    assert (out / "analysis" / "fig.txt").read_text() == "mine"
    assert (out / "my_notes.txt").read_text() == "mine too"
    assert capsys.readouterr().err.splitlines()[0] == (
        f"zeb train: --force removed the run in {out} and kept what zeb did not write there: "
        "analysis, my_notes.txt"
    )
    # Forced again, the run is removed by its record: the user's files are still kept.
    assert main(["train", "--out", str(out), "--force", *TINY_RUN, *SHORT]) == 0
    assert sorted(path.name for path in out.iterdir() if path.name not in SB3_FILES) == [
        "analysis",
        "my_notes.txt",
        "zeb-run.json",
    ]
    capsys.readouterr()
    assert main(["train", "--resume", str(out)]) == 0
    assert capsys.readouterr().out == (
        f"zeb train: the run in {out} is already complete (1024 of 1024 steps); "
        "to train on, add --steps with more\n"
    )


def test_an_interrupted_run_saves_what_it_learned_and_resumes(tmp_path):
    pytest.importorskip("stable_baselines3")
    out = tmp_path / "run"
    # 16 rollouts of 1024 steps; progress lines come every tenth of the run.
    args = ["train", "--out", str(out), "--steps", "16384", "--envs", "8", *SHORT]
    process = zeb_process(*args, cwd=tmp_path)
    assert process.stderr is not None
    first_line = process.stderr.readline()
    assert first_line.startswith("zeb train pursuer: "), first_line
    process.send_signal(signal.SIGINT)
    rest = process.stderr.read()
    assert process.wait(timeout=120) == 130
    stopped = rest.splitlines()[-1]
    assert stopped.startswith("zeb train: interrupted: stopped at "), rest
    steps = int(stopped.split("stopped at ")[1].split(" ")[0])
    assert 0 < steps < 16384 and steps % 1024 == 0
    assert stopped.endswith(
        f"saved a checkpoint and {out / 'policies' / 'pursuer.zip'}; continue with --resume {out}"
    )
    assert (out / "checkpoints" / f"step_{steps}").is_dir()
    assert (out / "policies" / "pursuer.zip").is_file()
    assert main(["train", "--resume", str(out)]) == 0
    assert (out / "checkpoints" / "step_16384").is_dir()
    assert json.loads((out / "evaluation.json").read_text())


def interrupt_after(count: int, real):
    calls = []

    def play(*args, **kwargs):
        calls.append(None)
        if len(calls) > count:
            raise KeyboardInterrupt
        return real(*args, **kwargs)

    return play


def test_an_interrupted_run_command_summarises_the_episodes_that_ended(monkeypatch, capsys):
    monkeypatch.setattr(zeb.cli.run, "play_episode", interrupt_after(2, zeb.cli.run.play_episode))
    assert main(["run", "--episodes", "5", "--json"]) == 130
    printed = capsys.readouterr()
    assert json.loads(printed.out)["episodes"] == 2
    assert printed.err == (
        "zeb run: interrupted: the summary above is of the 2 of 5 episodes that ended\n"
    )


def test_an_interrupted_tournament_saves_the_pairs_played(tmp_path, monkeypatch, capsys):
    module = zeb.evaluation.tournament
    monkeypatch.setattr(module, "play_pair", interrupt_after(1, module.play_pair))
    table = tmp_path / "pairs.csv"
    argv = ["eval", "--pursuers", "closing", "--evaders", "passive,flee", "--episodes", "2"]
    assert main([*argv, "--csv", str(table)]) == 130
    assert capsys.readouterr().err == (
        f"zeb eval: interrupted: 1 of 2 pairs played, saved in {table}\n"
    )
    with table.open() as file:
        assert [(row["pursuer"], row["evader"]) for row in csv.DictReader(file)] == [
            ("closing", "passive")
        ]


@pytest.mark.parametrize("args", [["settings", "--json"], ["run", "--episodes", "3"]])
def test_a_closed_pipe_ends_the_command_quietly(tmp_path, args):
    process = zeb_process(*args, cwd=tmp_path, stdout=subprocess.PIPE)
    assert process.stdout is not None
    process.stdout.close()  # the reader goes away before the output comes, as `| head` can
    assert process.wait(timeout=120) == 141
    assert process.stderr is not None and process.stderr.read() == ""


def nan_pursuer(path: Path) -> Path:
    """A pursuer file of finite weights whose actions overflow to NaN, inf - inf, whatever it
    observes."""
    from zeb.core.scales import action_scale, observation_scale
    from zeb.core.settings import make_settings
    from zeb.policies.npz_file import MLPPolicy, save_policy

    settings = make_settings(None)
    layers = [
        (np.zeros((2, 12)), np.full(2, 1e308)),
        (np.eye(2) * 10.0, np.zeros(2)),
        (np.array([[1.0, -1.0]] * 3), np.zeros(3)),
    ]
    scales = (observation_scale(settings, "game"), action_scale(settings, "pursuer"))
    save_policy(path, MLPPolicy(layers, "relu", *scales, side="pursuer"))
    return path


def refuse(error: Exception):
    def raising(*args, **kwargs):
        raise error

    return raising


@pytest.mark.parametrize(
    ("case", "args", "status", "message"),
    [
        (
            lambda path, patch: (make_run(path) / "config.json").write_text(""),
            ["train", "--resume", "{path}"],
            2,
            "zeb train: error: --resume: '{path}/config.json' cannot be read (Expecting value: "
            "line 1 column 1 (char 0))",
        ),
        (
            lambda path, patch: (make_run(path) / "config.json").write_text('{"colour": 1}'),
            ["train", "--resume", "{path}"],
            2,
            "zeb train: error: --resume: '{path}/config.json' cannot be read (it has options this "
            "zeb does not know: colour)",
        ),
        (
            lambda path, patch: (make_run(path) / "config.json").write_text('{"ppo": 5}'),
            ["train", "--resume", "{path}"],
            2,
            "zeb train: error: --resume: '{path}/config.json' cannot be read (argument of type "
            "'int' is not iterable)",
        ),
        (
            lambda path, patch: patch(
                zeb.cli.run,
                "seeded_policy",
                refuse(PermissionError(13, "Permission denied", f"{path}.zip")),
            ),
            ["run", "--pursuer", "{path}.zip"],
            2,
            "zeb run: error: Permission denied: '{path}.zip'",
        ),
        (
            lambda path, patch: patch(
                zeb.cli.run, "play_episode", refuse(OSError(28, "No space left on device"))
            ),
            ["run"],
            2,
            "zeb run: error: No space left on device",
        ),
        (
            lambda path, patch: patch(zeb.cli.run, "play_episode", refuse(KeyError("lost"))),
            ["run"],
            1,
            "zeb run: error: KeyError: 'lost'",
        ),
        (
            lambda path, patch: nan_pursuer(path.with_suffix(".npz")),
            ["eval", "--pursuers", "{path}.npz", "--evaders", "passive", "--episodes", "1"],
            2,
            "zeb eval: error: pursuer {path}.npz against evader passive: game 0: actions must be "
            "finite (got a NaN, an infinity or a delta-v whose length overflows)",
        ),
    ],
)
def test_every_failure_is_one_line(tmp_path, monkeypatch, capsys, case, args, status, message):
    path = tmp_path / "run"
    if args[0] == "train":
        pytest.importorskip("stable_baselines3")
    case(path, monkeypatch.setattr)
    try:
        code = main([arg.format(path=path) for arg in args])
    except SystemExit as exit_info:
        code = exit_info.code
    assert (code, capsys.readouterr().err) == (status, message.format(path=path) + "\n")


@pytest.fixture
def small_disk(tmp_path):
    """A 500 KB file system of its own: room for two checkpoints of a tiny run."""
    pytest.importorskip("stable_baselines3")
    disk = tmp_path / "disk"
    disk.mkdir()
    mount = ["mount", "-t", "tmpfs", "-o", "size=500k", "tmpfs", str(disk)]
    if subprocess.run(mount, capture_output=True).returncode != 0:
        pytest.skip("mounting a small file system needs root")
    yield disk
    subprocess.run(["umount", str(disk)], check=True)


def test_a_full_disk_ends_in_one_line_with_every_checkpoint_before_it_whole(
    small_disk, tmp_path, capsys
):
    from zeb.core.files import complete_folder

    out = small_disk / "run"
    args = ["train", "--steps", "8192", "--envs", "8", "--eval-episodes", "1", *SHORT]
    assert main([*args, "--out", str(out)]) == 2
    newest = out / "checkpoints" / "step_2048"
    assert capsys.readouterr().err.splitlines()[-1] == (
        f"zeb train: error: No space left on device, writing to {out}; its newest whole "
        f"checkpoint, {newest}, resumes with --resume {out}"
    )
    checkpoints = sorted((out / "checkpoints").iterdir())
    assert [folder.name for folder in checkpoints] == ["step_1024", "step_2048"]
    assert [complete_folder(folder) for folder in checkpoints] == [None, None]
    assert not [path for path in out.rglob("*") if ".partial" in path.name]
    # Moved to a disk with room, the run goes on from its newest checkpoint.
    moved = shutil.copytree(out, tmp_path / "moved")
    assert main(["train", "--resume", str(moved)]) == 0
    assert (moved / "checkpoints" / "step_8192").is_dir()
    assert (moved / "policies" / "pursuer.zip").is_file()
