"""zeb.train.run_folder.RunFolder: one reader of both trainers' run folders, of this layout and
of earlier zebs'; and --force's clearing of a run of the earlier layout, which has no record."""

from __future__ import annotations

import json

import pytest

from zeb.core.files import atomic_folder
from zeb.train.run_folder import RunFolder
from zeb.train.runs import clear_run

EARLIER_SB3 = ["config.json", "tensorboard/", "checkpoints/", "policy.zip", "policy.npz",
               "learning_curve.png", "evaluation.json"]  # fmt: skip
EARLIER_RAY = ["progress.jsonl", "evaluation.jsonl", "runners.json", "checkpoint/",
               "pursuer.npz", "evader.npz", "learning_curve.png", "ratings.png"]  # fmt: skip


def _fill(folder, names: list[str]) -> None:
    folder.mkdir(exist_ok=True)
    for name in names:
        if name.endswith("/"):
            (folder / name).mkdir()
            (folder / name / "inside").write_text("x")
        else:
            (folder / name).write_text("{}")


@pytest.mark.parametrize(
    ("names", "config", "backend"),
    [
        (["config.json"], {"backend": "sb3", "side": "evader"}, "sb3"),
        (["config.json"], {"side": "evader"}, "sb3"),  # an earlier zeb's SB3 run
        (["config.json", "progress.jsonl"], {"backend": "ray"}, "ray"),
        (EARLIER_RAY, None, "ray"),
        (["config.json"], {"backend": "jax"}, None),
        (["notes.txt"], None, None),
    ],
)
def test_the_backend_of_a_run_of_either_layout(tmp_path, names, config, backend):
    _fill(tmp_path, names)
    if config is not None:
        (tmp_path / "config.json").write_text(json.dumps(config))
    run = RunFolder(tmp_path)
    assert (run.backend, run.holds_run) == (backend, names != ["notes.txt"])
    if backend is not None and config is not None:
        assert run.options() == {key: value for key, value in config.items() if key != "backend"}


def test_the_newest_whole_checkpoint_and_the_final_policies(tmp_path):
    for steps in (2048, 10240):
        with atomic_folder(tmp_path / "checkpoints" / f"step_{steps}") as folder:
            (folder / "state.json").write_text("{}")
    (tmp_path / "checkpoints" / "step_20480").mkdir()  # a checkpoint that never landed whole
    _fill(tmp_path, ["policies/", "pursuer.npz"])
    (tmp_path / "policies" / "evader.npz").write_text("")
    lines: list[str] = []
    run = RunFolder(tmp_path)
    assert run.newest_checkpoint(report=lines.append) == tmp_path / "checkpoints" / "step_10240"
    assert lines == [
        "skipped checkpoints/step_20480: it has no complete.json: it was not finished, or an "
        "earlier zeb wrote it"
    ]
    assert run.final_policies() == [tmp_path / "policies" / "evader.npz", tmp_path / "pursuer.npz"]
    assert run.progress() == []  # an SB3 run logs to TensorBoard
    (tmp_path / "progress.jsonl").write_text('{"iteration": 1}\n{"iteration": 2}\n')
    assert [line["iteration"] for line in run.progress()] == [1, 2]


@pytest.mark.parametrize("layout", [EARLIER_SB3, EARLIER_RAY])
def test_force_clears_exactly_what_an_earlier_zeb_wrote(tmp_path, layout):
    _fill(tmp_path, [*layout, "notes.txt", "analysis/"])
    assert clear_run(tmp_path) == ["analysis", "notes.txt"]
