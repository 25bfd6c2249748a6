"""zeb train's checkpoints: plain data that resumes bit for bit, lands whole, never runs code."""

from __future__ import annotations

import io
import json
import pickle
import re
import shutil

import numpy as np
import pytest

pytest.importorskip("stable_baselines3")
torch = pytest.importorskip("torch")

from conftest import assert_same_arrays, assert_same_checkpoints  # noqa: E402

from zeb.cli import main  # noqa: E402
from zeb.core.files import COMPLETE_MARK, sha256_file  # noqa: E402
from zeb.train.run_folder import RunFolder  # noqa: E402
from zeb.train.sb3.checkpoints import CHECKPOINT_FILES, load_checkpoint  # noqa: E402
from zeb.train.sb3.trainer import TrainConfig, build_model, train  # noqa: E402

TINY_PPO = {"n_steps": 32, "batch_size": 128, "n_epochs": 2}
SHORT = {"terminal_time": 100.0}  # 10 steps: episodes end within every rollout
ROLLOUT = 8 * 32


def _config(**options) -> TrainConfig:
    """Three rollouts of 8 games, a checkpoint after each."""
    options = {"steps": 3 * ROLLOUT, "envs": 8, "seed": 5, "checkpoints": 3, **options}
    return TrainConfig(settings=SHORT, eval_episodes=1, ppo=dict(TINY_PPO), **options)


@pytest.fixture(scope="module")
def whole_run(tmp_path_factory):
    """A run trained without a stop: checkpoints at 256, 512 and 768 steps."""
    out = tmp_path_factory.mktemp("whole") / "run"
    train(_config(), out)
    return out


@pytest.fixture
def run(whole_run, tmp_path):
    """A copy of the whole run, to damage."""
    copy = tmp_path / "run"
    shutil.copytree(whole_run, copy)
    return copy


def _step(run, steps: int):
    return run / "checkpoints" / f"step_{steps}"


def _mark(folder) -> None:
    """Mark ``folder`` whole as it is now, as if it had been altered before the mark was written."""
    files = sorted(p for p in folder.iterdir() if p.name != COMPLETE_MARK)
    marked = {p.name: {"size": p.stat().st_size, "sha256": sha256_file(p)} for p in files}
    (folder / COMPLETE_MARK).write_text(json.dumps({"files": marked}))


def _assert_one_line(error: Exception, start: str) -> None:
    message = str(error)
    assert message.startswith(start) and "\n" not in message, message


def _skipped_lines(err: str) -> list[str]:
    return [line for line in err.splitlines() if line.startswith("zeb train: skipped")]


@pytest.mark.parametrize(
    ("side", "opponent"),
    [("evader", "closing,random"), ("evader", "intercept"), ("pursuer", "random")],
)
def test_an_interrupted_run_resumes_bit_for_bit(tmp_path, side, opponent):
    """Against opponents with memory and draws: the same games, weights and curve (against
    the passive default opponent: tests/test_training.py)."""
    config = _config(side=side, opponent=opponent)
    whole, resumed = tmp_path / "whole", tmp_path / "resumed"
    train(config, whole)
    shutil.copytree(_step(whole, 256), _step(resumed, 256))
    train(config, resumed, resume=resumed)
    assert_same_checkpoints(_step(whole, 768), _step(resumed, 768))
    assert_same_arrays(*(run / "policies" / f"{side}.npz" for run in (whole, resumed)))


def _curve(folder) -> list[dict]:
    return json.loads((folder / "curve.json").read_text())


def _exploring(curve: list[dict]) -> list[dict]:
    return [point for point in curve if "held_out_games" not in point]


def test_the_held_out_games_leave_the_training_as_it_was(whole_run, tmp_path):
    """The saved policy's held-out games draw from no generator that training uses: without
    them the run trains the same weights, and its curve lacks only their points."""
    out = tmp_path / "run"
    train(_config(held_out_games=0), out)
    assert_same_arrays(*(run / "policies" / "pursuer.npz" for run in (whole_run, out)))
    whole = _curve(_step(whole_run, 768))
    assert _exploring(whole) == _curve(_step(out, 768))
    held_out = [point["steps"] for point in whole if point not in _exploring(whole)]
    assert held_out == [0, 256, 512, 768]


def test_a_run_of_an_earlier_zeb_resumes_with_held_out_games_from_there(run, whole_run):
    """An earlier zeb's checkpoint has no held-out points and its config.json no
    held_out_games: the run goes on exactly, and plays them from the checkpoint's step on."""
    for steps in (512, 768):
        shutil.rmtree(_step(run, steps))
    earlier = _step(run, 256)
    (earlier / "curve.json").write_text(json.dumps(_exploring(_curve(earlier))))
    _mark(earlier)
    config = json.loads((run / "config.json").read_text())
    del config["held_out_games"]
    (run / "config.json").write_text(json.dumps(config))
    assert main(["train", "--resume", str(run)]) == 0
    whole = _curve(_step(whole_run, 768))
    held_out_before = [p for p in whole if p not in _exploring(whole) and p["steps"] < 256]
    assert _curve(_step(run, 768)) == [p for p in whole if p not in held_out_before]
    assert [point["steps"] for point in held_out_before] == [0]


def _truncate(folder):
    path = folder / "policy.pth"
    size = path.stat().st_size
    path.write_bytes(path.read_bytes()[:100])
    return f"policy.pth has 100 bytes, not {size}"


def _unmark(folder):
    (folder / COMPLETE_MARK).unlink()
    return f"it has no {COMPLETE_MARK}: it was not finished, or an earlier zeb wrote it"


def _flip_bit(folder):
    data = bytearray((folder / "games.bin").read_bytes())
    data[len(data) // 2] ^= 0x10
    (folder / "games.bin").write_bytes(bytes(data))
    return "games.bin was altered or damaged (its SHA-256 differs)"


@pytest.mark.parametrize("damage", [_truncate, _unmark, _flip_bit])
def test_a_damaged_newest_checkpoint_is_skipped_in_one_line(run, whole_run, damage, capsys):
    """The run goes on from the checkpoint before, exactly as the run that was not stopped."""
    shutil.rmtree(_step(run, 768))
    why = damage(_step(run, 512))
    capsys.readouterr()
    train(_config(), run, resume=run)
    assert _skipped_lines(capsys.readouterr().err) == [
        f"zeb train: skipped checkpoints/step_512: {why}"
    ]
    assert_same_checkpoints(_step(whole_run, 768), _step(run, 768))


@pytest.mark.parametrize(
    ("steps", "message"),
    [
        ((), "no checkpoint in '{run}'"),
        ((256,), "no whole checkpoint in '{run}': checkpoints/step_256: it has no complete.json"),
        (
            (256, 512),
            "no whole checkpoint in '{run}': checkpoints/step_512: it has no complete.json: it "
            "was not finished, or an earlier zeb wrote it; checkpoints/step_256: it has no "
            "complete.json",
        ),
    ],
)
def test_no_whole_checkpoint_is_a_file_not_found_error_saying_why(tmp_path, steps, message):
    for step in steps:
        _step(tmp_path, step).mkdir(parents=True)
        (_step(tmp_path, step) / "curve.json").write_text("[]")
    with pytest.raises(FileNotFoundError, match="^" + re.escape(message.format(run=tmp_path))):
        RunFolder(tmp_path).newest_checkpoint()


class _Payload:
    """Creates the marker file when unpickled: what a crafted checkpoint would do."""

    def __init__(self, marker) -> None:
        self.marker = str(marker)

    def __reduce__(self):
        return (open, (self.marker, "w"))


def _raw_pickle(marker) -> bytes:
    return pickle.dumps({"weights": _Payload(marker)})


def _torch_file(marker) -> bytes:
    buffer = io.BytesIO()
    torch.save({"weights": _Payload(marker)}, buffer)
    return buffer.getvalue()


def _object_arrays(marker) -> bytes:
    buffer = io.BytesIO()
    np.savez(buffer, payload=np.array([_Payload(marker)], dtype=object))
    return buffer.getvalue()


@pytest.mark.parametrize(
    ("name", "payload"),
    [(name, _raw_pickle) for name in CHECKPOINT_FILES]
    + [("policy.pth", _torch_file), ("optimizer.pth", _torch_file), ("arrays.npz", _object_arrays)],
)
def test_a_pickle_planted_in_a_whole_checkpoint_never_runs(run, tmp_path, name, payload):
    marker = tmp_path / "ran"
    folder = _step(run, 768)
    (folder / name).write_bytes(payload(marker))
    _mark(folder)
    with pytest.raises(ValueError) as error:
        train(_config(), run, resume=run)
    _assert_one_line(error.value, f"cannot resume from {folder}: {name}: ")
    assert not marker.exists()


def test_the_checkpoints_of_an_earlier_zeb_are_refused_in_one_line(run, tmp_path, capsys):
    """They held pickles: none is opened, whatever it holds."""
    marker = tmp_path / "ran"
    shutil.rmtree(run / "checkpoints")
    folder = _step(run, 256)
    folder.mkdir(parents=True)
    for name in ("model.zip", "env.pkl", "random.pkl"):
        (folder / name).write_bytes(_raw_pickle(marker))
    (folder / "curve.json").write_text("[]")
    capsys.readouterr()
    with pytest.raises(SystemExit) as exit_info:
        main(["train", "--resume", str(run)])
    assert exit_info.value.code == 2
    assert capsys.readouterr().err == (
        f"zeb train: error: --resume: '{run}' was written by an earlier zeb whose checkpoints "
        "hold pickles, which zeb no longer reads; start the run afresh\n"
    )
    assert not marker.exists()


@pytest.mark.parametrize(
    ("options", "message"),
    [
        (
            {"observation": "full"},
            "policy.pth: mlp_extractor.policy_net.0.weight is torch.float32 (64, 12), "
            "not torch.float32 (64, 18)",
        ),
        ({"envs": 4}, "games.bin: "),
        ({"opponent": "random"}, "state.json: opponent: saved a different object than a "),
    ],
)
def test_a_whole_checkpoint_of_another_run_is_refused_naming_the_file(run, options, message):
    with pytest.raises(ValueError) as error:
        train(_config(**options), run, resume=run)
    _assert_one_line(error.value, f"cannot resume from {_step(run, 768)}: {message}")


def _damaged(folder, rng) -> None:
    """Truncate a file, flip one of its bits, or swap two files."""
    names = sorted(p.name for p in folder.iterdir() if p.name != COMPLETE_MARK)
    path = folder / names[rng.integers(len(names))]
    data = bytearray(path.read_bytes())
    how = rng.integers(3)
    if how == 0:
        path.write_bytes(bytes(data[: rng.integers(len(data))]))
    elif how == 1:
        data[rng.integers(len(data))] ^= 1 << int(rng.integers(8))
        path.write_bytes(bytes(data))
    else:
        other = folder / names[rng.integers(len(names))]
        swapped = other.read_bytes()
        other.write_bytes(bytes(data))
        path.write_bytes(swapped)


def test_a_damaged_checkpoint_is_skipped_or_refused_in_one_line(run, tmp_path):
    """Whatever the damage, resuming skips the checkpoint or raises one ValueError; re-marked
    as whole, the damage reaches the readers, which may only accept it or raise that error."""
    rng = np.random.default_rng(0)
    original = tmp_path / "original"
    shutil.copytree(_step(run, 768), original)
    config = _config()
    outcomes = set()
    for attempt in range(40):
        folder = _step(run, 768)
        shutil.rmtree(folder)
        shutil.copytree(original, folder)
        _damaged(folder, rng)
        if attempt % 2:
            _mark(folder)
        lines: list[str] = []
        found = RunFolder(run).newest_checkpoint(report=lines.append)
        if found != folder:
            assert found == _step(run, 512) and len(lines) == 1
            outcomes.add("skipped")
            continue
        try:
            load_checkpoint(found, build_model(config, tmp_path / "out"))
            outcomes.add("loaded")
        except ValueError as error:
            _assert_one_line(error, f"cannot resume from {folder}: ")
            outcomes.add("refused")
    assert {"skipped", "refused"} <= outcomes
