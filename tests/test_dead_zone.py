"""A dead zone flown alike by the SB3 adapter that PPO trains through and by the saved files."""

from __future__ import annotations

import json
import zipfile

import numpy as np
import pytest

torch = pytest.importorskip("torch")
pytest.importorskip("stable_baselines3")

from stable_baselines3 import PPO  # noqa: E402

from zeb.cli import main  # noqa: E402
from zeb.core.sides import PURSUER  # noqa: E402
from zeb.policies import make_policy  # noqa: E402
from zeb.policies.export import export_npz  # noqa: E402
from zeb.policies.manifest import MANIFEST_NAME  # noqa: E402
from zeb.train.sb3 import BatchVecEnv  # noqa: E402
from zeb.train.sb3.trainer import load_config, save_sb3_policy  # noqa: E402

DEAD_ZONE = 0.05
GAME = {"terminal_time": 200.0}


@pytest.fixture(scope="module")
def saved(tmp_path_factory) -> tuple[PPO, BatchVecEnv, str]:
    """An untrained PPO model on games with a dead zone, its actor scaled so that about half
    of its first actions are shorter than the dead zone; saved, the path of its ``.zip``."""
    env = BatchVecEnv(64, "pursuer", "passive", GAME, dead_zone=DEAD_ZONE)
    model = PPO("MlpPolicy", env, seed=0, device="cpu")
    actions, _ = model.predict(env.reset(), deterministic=True)
    with torch.no_grad():
        factor = DEAD_ZONE / float(np.median(np.linalg.norm(actions, axis=1)))
        model.policy.action_net.weight.mul_(factor)
        model.policy.action_net.bias.mul_(factor)
    path = tmp_path_factory.mktemp("saved") / "pursuer.zip"
    save_sb3_policy(model, path, PURSUER)
    return model, env, str(path)


def test_the_adapter_flies_what_the_saved_files_fly(saved, tmp_path):
    """The SB3 model's deterministic actions through the adapter, measured by the fuel each
    game spent, against the NumPy players of its .zip and of its .npz export."""
    model, env, path = saved
    export_npz(path, tmp_path / "pursuer.npz", GAME)
    players = [make_policy(name, PURSUER, GAME) for name in (path, str(tmp_path / "pursuer.npz"))]
    assert [player.dead_zone for player in players] == [DEAD_ZONE, DEAD_ZONE]
    observations = env.reset()
    raw = env.raw_observations()
    fuel = env.batch.status().fuel_left[:, PURSUER.index].copy()
    actions, _ = model.predict(observations, deterministic=True)
    env.step(actions)
    spent = fuel - env.batch.status().fuel_left[:, PURSUER.index]
    flown = players[0](raw)
    np.testing.assert_array_equal(players[1](raw), flown)
    coasting = (flown == 0.0).all(axis=1)
    assert 10 < coasting.sum() < 54  # the rule was exercised both ways
    assert ((spent == 0.0) == coasting).all()
    # SB3 computes in float32, zeb in float64.
    np.testing.assert_allclose(spent, np.linalg.norm(flown, axis=1), rtol=1e-5)


@pytest.mark.parametrize(
    "changes",
    [
        {"dead_zone": 0.2},
        {"dead_zone": None},  # the dead zone removed: the file would fly without one
        {"dead_zone": None, "format_version": 2},
    ],
)
def test_a_tampered_dead_zone_fails_the_checksum(saved, tmp_path, changes):
    _, _, path = saved
    with zipfile.ZipFile(path) as archive:
        members = {name: archive.read(name) for name in archive.namelist()}
    fields = json.loads(members[MANIFEST_NAME])
    assert (fields["format_version"], fields["dead_zone"]) == (3, DEAD_ZONE)
    fields = {key: value for key, value in {**fields, **changes}.items() if value is not None}
    edited = tmp_path / "edited.zip"
    with zipfile.ZipFile(edited, "w") as archive:
        for name, contents in {**members, MANIFEST_NAME: json.dumps(fields).encode()}.items():
            archive.writestr(name, contents)
    with pytest.raises(ValueError) as refused:
        make_policy(str(edited), PURSUER)
    assert str(refused.value) == (
        f"{str(edited)!r} is not a zeb policy file: its checksum does not match its weights "
        "and manifest (altered or damaged)"
    )


def _dead_zones(out) -> list[float]:
    """The dead zone of the run's configuration and of each of its policy files."""
    files = [
        make_policy(str(out / "policies" / name), PURSUER)
        for name in ("pursuer.zip", "pursuer.npz")
    ]
    return [load_config(out).dead_zone, *(policy.dead_zone for policy in files)]


def test_zeb_train_flies_saves_and_passes_on_its_dead_zone(tmp_path, capsys):
    out = tmp_path / "run"
    game = ["--set", "terminal_time=200", "--envs", "8", "--eval-episodes", "1"]
    argv = ["train", "--dead-zone", "0.05", "--steps", "2048", *game, "--out", str(out)]
    assert main(argv) == 0
    assert _dead_zones(out) == [0.05] * 3
    for name in ("pursuer.zip", "pursuer.npz"):
        assert main(["run", "--pursuer", str(out / "policies" / name), "--episodes", "2"]) == 0
    assert "2 episodes, pursuer " in capsys.readouterr().out
    start = ["train", "--init", str(out / "policies" / "pursuer.zip"), "--steps", "0", *game]
    assert main([*start, "--out", str(tmp_path / "kept")]) == 0
    assert _dead_zones(tmp_path / "kept") == [0.05] * 3
    assert main([*start, "--dead-zone", "0", "--out", str(tmp_path / "none")]) == 0
    assert _dead_zones(tmp_path / "none") == [0.0] * 3


@pytest.mark.parametrize("value", ["1", "-0.1", "nan", "inf", "a tenth"])
def test_zeb_train_refuses_a_dead_zone_outside_0_to_1_in_one_line(tmp_path, capsys, value):
    with pytest.raises(SystemExit) as exit_info:
        main(["train", "--dead-zone", value, "--out", str(tmp_path / "run")])
    assert exit_info.value.code == 2
    assert capsys.readouterr().err.splitlines()[-1] == (
        f"zeb train: error: argument --dead-zone: expected a number in [0, 1), got {value!r}"
    )
