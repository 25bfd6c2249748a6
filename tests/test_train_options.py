"""zeb train's options: each backend refuses the other's, a resumed run refuses new options,
and the old spellings work for one release with a notice. Every refusal is one line, exit
status 2, before anything is written."""

from __future__ import annotations

import json

import pytest

from zeb.cli import main

SB3_OPTIONS = [
    ["--side", "evader"],
    ["--opponent", "closing"],
    ["--init", "closing"],
    ["--clone-steps", "5"],
    ["--clone-epochs", "5"],
    ["--held-out-games", "5"],
]
RAY_OPTIONS = [
    ["--address", "auto"],
    ["--num-env-runners", "1"],  # its default value, given: refused all the same
    ["--batch-size", "100"],
    ["--initial-log-std", "-1"],
    ["--league"],
    ["--sample-ahead"],
]
RENAMED = {
    "--envs-per-runner": "--envs",
    "--restore": "--resume DIR, the run folder (its newest whole checkpoint is taken)",
}


def _refused(tmp_path, capsys, argv: list[str]) -> list[str]:
    """Run zeb with ``argv`` (``{path}`` the folder ``run`` in tmp_path); check it exits with
    status 2 writing nothing, and return its lines on stderr."""
    before = sorted(tmp_path.rglob("*"))
    with pytest.raises(SystemExit) as exit_info:
        main([arg.format(path=tmp_path / "run") for arg in argv])
    assert exit_info.value.code == 2
    assert sorted(tmp_path.rglob("*")) == before
    output = capsys.readouterr()
    assert output.out == ""
    return output.err.splitlines()


def _notice(spelling: str) -> str:
    return (
        f"zeb train: {spelling} is deprecated and goes in the next release; use {RENAMED[spelling]}"
    )


@pytest.mark.parametrize(
    ("option", "backend", "owner"),
    [
        *((option, ["--backend", "ray"], "sb3") for option in SB3_OPTIONS),
        *((option, [], "ray") for option in RAY_OPTIONS),
        *((option, ["--backend", "sb3"], "ray") for option in RAY_OPTIONS[:1]),
    ],
)
def test_each_backend_refuses_the_others_options(tmp_path, capsys, option, backend, owner):
    argv = ["train", *backend, *option, "--steps", "1024", "--out", "{path}"]
    assert _refused(tmp_path, capsys, argv) == [
        f"zeb train: error: {option[0]} is an option of --backend {owner}"
    ]


@pytest.mark.parametrize(
    ("spelling", "argv", "error"),
    [
        ("--envs-per-runner", ["--envs-per-runner", "3"], "--envs-per-runner is an option of "
         "--backend ray"),
        ("--restore", ["--restore", "{path}"], "--restore is an option of --backend ray"),
        ("--envs-per-runner", ["--backend", "ray", "--envs-per-runner", "3"],
         "--backend ray needs --steps N (at least 1) and --out DIR"),
        ("--restore", ["--backend", "ray", "--restore", "{path}", "--steps", "1", "--out", "o"],
         "--restore: '{path}' is not a checkpoint directory"),
    ],
)  # fmt: skip
def test_the_old_spellings_say_their_new_names_then_act_as_before(
    tmp_path, capsys, spelling, argv, error
):
    assert _refused(tmp_path, capsys, ["train", *argv]) == [
        _notice(spelling),
        f"zeb train: error: {error.format(path=tmp_path / 'run')}",
    ]


def _run_folder(path, config: dict) -> None:
    path.mkdir()
    (path / "config.json").write_text(json.dumps(config))
    (path / "zeb-run.json").write_text(json.dumps({"written": ["config.json"]}))


@pytest.mark.parametrize(
    ("backend", "option"),
    [
        ("sb3", ["--seed", "3"]),
        ("sb3", ["--envs", "8"]),
        ("sb3", ["--opponent", "closing"]),
        ("sb3", ["--set", "terminal_time=100"]),
        ("ray", ["--eval-episodes", "2"]),
        ("ray", ["--batch-size", "8192"]),
        ("ray", ["--league"]),
    ],
)
def test_a_resumed_run_refuses_the_options_of_a_new_run(tmp_path, capsys, backend, option):
    _run_folder(tmp_path / "run", {"backend": backend})
    argv = ["train", "--resume", "{path}", *option]
    assert _refused(tmp_path, capsys, argv) == [
        f"zeb train: error: {option[0]} goes with a new run: --resume keeps the run's own "
        f"options, in '{tmp_path / 'run' / 'config.json'}'"
    ]


@pytest.mark.parametrize(
    ("folder", "argv", "error"),
    [
        (
            lambda path: _run_folder(path, {"backend": "ray"}),
            ["--backend", "sb3"],
            "--resume: '{path}' is a run of --backend ray",
        ),
        (
            lambda path: _run_folder(path, {"backend": "ray", "steps": 5}),
            ["--address", "auto"],  # a Ray run needs no --backend ray to resume
            "--resume: '{path}/config.json' cannot be read (it lacks the options "
            "batch_size, eval_episodes, fuel_share_weight, initial_log_std, league, "
            "num_env_runners, num_envs_per_env_runner, observation, reward_scale, rules, "
            "sample_ahead, scenario, seed, settings)",
        ),
        (
            lambda path: (path.mkdir(), (path / "progress.jsonl").write_text("")),
            [],
            "--resume: '{path}' is a run of an earlier zeb train --backend ray, which kept no "
            "config.json to resume with; continue it with its options and --restore "
            "{path}/checkpoint, as before",
        ),
        (
            lambda path: (path.mkdir(), (path / "notes.txt").write_text("mine")),
            [],
            "--resume: '{path}' is not a zeb train run folder",
        ),
        (
            lambda path: _run_folder(path, {"backend": "ray"}),
            ["--restore", "{path}"],
            "--resume and --restore: give one, --resume DIR",
        ),
    ],
)
def test_a_run_that_cannot_resume_is_refused_saying_why(tmp_path, capsys, folder, argv, error):
    pytest.importorskip("ray")
    folder(tmp_path / "run")
    lines = _refused(tmp_path, capsys, ["train", "--resume", "{path}", *argv])
    assert lines[-1] == f"zeb train: error: {error.format(path=tmp_path / 'run')}"
