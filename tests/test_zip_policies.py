"""Policies saved by zeb train (.zip): read without running anything in them, exported to .npz."""

from __future__ import annotations

import base64
import hashlib
import io
import json
import pathlib
import pickle
import re
import time
import zipfile
from pathlib import Path

import numpy as np
import pytest

torch = pytest.importorskip("torch")
pytest.importorskip("stable_baselines3")

from stable_baselines3 import PPO  # noqa: E402
from stable_baselines3.common.save_util import load_from_zip_file  # noqa: E402

from zeb.cli import main  # noqa: E402
from zeb.core.observations import observation_size  # noqa: E402
from zeb.core.scales import action_scale, observation_scale  # noqa: E402
from zeb.core.scenarios import scenario_names, scenario_settings  # noqa: E402
from zeb.core.settings import make_settings  # noqa: E402
from zeb.core.sides import PURSUER, SIDES  # noqa: E402
from zeb.policies import export, make_policy, seal  # noqa: E402
from zeb.policies.checksum import manifest_checksum  # noqa: E402
from zeb.policies.manifest import MANIFEST_NAME  # noqa: E402
from zeb.policies.sb3_file import WEIGHTS_NAME, write_manifest  # noqa: E402
from zeb.policies.trained import shipped_policy_path  # noqa: E402
from zeb.train.sb3.trainer import save_sb3_policy  # noqa: E402


def _manifest(path) -> dict:
    """The manifest fields a policy archive holds."""
    with zipfile.ZipFile(path) as archive:
        return json.loads(archive.read(MANIFEST_NAME))


SHIPPED = shipped_policy_path(PURSUER, suffix=".zip")
MANIFEST = _manifest(SHIPPED)
SHIPPED_STATE = torch.load(
    io.BytesIO(zipfile.ZipFile(SHIPPED).read(WEIGHTS_NAME)), weights_only=True
)
SCALE = observation_scale(make_settings())


def rebuilt(target: Path, changes: dict[str, bytes | None], reseal: bool = True) -> Path:
    """The shipped pursuer's archive at ``target``, ``changes`` made (None: the member left out).

    With ``reseal``, the manifest's checksum is computed again, as whoever crafts a file can.
    """
    with zipfile.ZipFile(SHIPPED) as source:
        members = {name: source.read(name) for name in source.namelist()}
    members = {name: data for name, data in {**members, **changes}.items() if data is not None}
    if reseal:
        members = resealed(members)
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, contents in members.items():
            archive.writestr(name, contents)
    return target


def resealed(members: dict[str, bytes]) -> dict[str, bytes]:
    """``members`` with their manifest's checksum, where it has one, computed again."""
    try:
        fields = json.loads(members[MANIFEST_NAME])
        weights = members[WEIGHTS_NAME]
    except (KeyError, RecursionError, ValueError):
        return members
    if not isinstance(fields, dict) or fields.pop("checksum", None) is None:
        return members
    checksum = manifest_checksum(fields, weights)
    return {**members, MANIFEST_NAME: json.dumps({**fields, "checksum": checksum}).encode()}


def manifest(**changes: object) -> bytes:
    """The shipped pursuer's manifest with ``changes`` (None: the field left out)."""
    fields = {**MANIFEST, **changes}
    return json.dumps({key: value for key, value in fields.items() if value is not None}).encode()


def saved_weights(value: object) -> bytes:
    buffer = io.BytesIO()
    torch.save(value, buffer)
    return buffer.getvalue()


def refusal(path: Path, reason: str) -> str:
    return f"{str(path)!r} is not a zeb policy file: {reason}"


@pytest.mark.parametrize(
    ("changes", "reason"),
    [
        (
            {MANIFEST_NAME: None},
            "it has no zeb-policy.json, so it is not a policy saved by zeb train",
        ),
        (
            {MANIFEST_NAME: b"{side: pursuer}"},
            "zeb-policy.json is not JSON (Expecting property name enclosed in double quotes: "
            "line 1 column 2 (char 1))",
        ),
        ({MANIFEST_NAME: b"[" * 100_000}, "zeb-policy.json is not JSON (nested too deeply)"),
        (
            {MANIFEST_NAME: manifest(format_version=4)},
            "zeb-policy.json has format version 4; this zeb reads versions 2 to 3",
        ),
        ({MANIFEST_NAME: manifest(checksum=None)}, "zeb-policy.json lacks 'checksum'"),
        *(
            (
                {MANIFEST_NAME: manifest(format_version=3, dead_zone=value)},
                f"zeb-policy.json: 'dead_zone' must be a number in [0, 1), got {value!r}",
            )
            for value in (1, -0.1, float("nan"), float("inf"), "0.1", True, [0.1])
        ),
        ({MANIFEST_NAME: manifest(side=None)}, "zeb-policy.json lacks 'side'"),
        (
            {MANIFEST_NAME: manifest(side="red_sat")},
            "zeb-policy.json: 'side' must be one of evader, pursuer, got 'red_sat'",
        ),
        (
            {MANIFEST_NAME: manifest(observation="pixels")},
            "zeb-policy.json: 'observation' must be one of game, full, got 'pixels'",
        ),
        (
            {MANIFEST_NAME: manifest(hidden_sizes=[64, 0])},
            "zeb-policy.json: 'hidden_sizes' must be a list of positive integers, got [64, 0]",
        ),
        (
            {MANIFEST_NAME: manifest(hidden_sizes=[64, 64, 64])},
            "policy.pth lacks mlp_extractor.policy_net.4.weight, mlp_extractor.policy_net.4.bias",
        ),
        (
            {MANIFEST_NAME: manifest(hidden_sizes=[64])},
            "policy.pth has tensors that zeb-policy.json does not describe: "
            "mlp_extractor.policy_net.2.weight, mlp_extractor.policy_net.2.bias",
        ),
        (
            {MANIFEST_NAME: manifest(hidden_sizes=[64, 32])},
            "policy.pth's mlp_extractor.policy_net.2.weight has shape (64, 64), "
            "where zeb-policy.json implies (32, 64)",
        ),
        ({MANIFEST_NAME: b" " * (2**20 + 1)}, "zeb-policy.json is larger than 1 MiB"),
        ({WEIGHTS_NAME: None}, "it has no policy.pth"),
        (
            {MANIFEST_NAME: manifest(hidden_sizes=[2048, 2048])},
            # 18 x 2048 + 2048 + 2048 x 2048 + 2048 + 2048 x 3 + 3 in the actor, 5441 in the
            # critic (below) and 3 in log_std.
            "zeb-policy.json describes a network of 4246855 numbers, more than 4194304",
        ),
        # The pursuer's network: 18 x 64 + 64 + 64 x 64 + 64 + 64 x 3 + 3 numbers in the actor,
        # 18 x 64 + 64 + 64 x 64 + 64 + 64 + 1 in the critic, 3 in log_std: 11015, in at most
        # 8 bytes each, with 1 MiB for torch's records.
        ({WEIGHTS_NAME: bytes(8 * 11015 + 2**20 + 1)}, "policy.pth is larger than 1136696 bytes"),
        ({WEIGHTS_NAME: b"not torch"}, "policy.pth is not a file of plain tensors"),
        (
            {WEIGHTS_NAME: saved_weights([torch.zeros(3)])},
            "policy.pth does not hold a dict of tensors",
        ),
        (
            {WEIGHTS_NAME: saved_weights({**SHIPPED_STATE, "log_std": torch.zeros(3).to_sparse()})},
            "policy.pth's log_std is not a dense tensor of floats",
        ),
        (
            {WEIGHTS_NAME: saved_weights({**SHIPPED_STATE, "log_std": torch.zeros(3, dtype=int)})},
            "policy.pth's log_std is not a dense tensor of floats",
        ),
        (
            {
                WEIGHTS_NAME: saved_weights(
                    {**SHIPPED_STATE, "action_net.bias": torch.full((3,), float("inf"))}
                )
            },
            "policy.pth's action_net.bias holds NaN or infinite values",
        ),
        (
            {WEIGHTS_NAME: saved_weights({**SHIPPED_STATE, "\n": torch.zeros(1)})},
            "policy.pth has tensors that zeb-policy.json does not describe: '\\n'",
        ),
    ],
)
def test_an_archive_that_is_not_zebs_policy_is_refused(tmp_path, changes, reason):
    path = rebuilt(tmp_path / "bad.zip", changes)
    with pytest.raises(ValueError) as refused:
        make_policy(str(path), PURSUER)
    assert str(refused.value) == refusal(path, reason)


@pytest.mark.parametrize(
    ("contents", "reason"),
    [
        (b"", "it is empty"),
        (SHIPPED.read_bytes()[:100_000], "it is not a zip archive, or it is truncated"),
        (b"zeb-policy.json", "it is not a zip archive, or it is truncated"),
    ],
)
def test_a_broken_file_is_one_line_from_zeb_run(tmp_path, capsys, contents, reason):
    path = tmp_path / "broken.zip"
    path.write_bytes(contents)
    with pytest.raises(SystemExit) as exit_info:
        main(["run", "--pursuer", str(path), "--episodes", "1"])
    assert exit_info.value.code == 2
    assert capsys.readouterr().err == f"zeb run: error: {refusal(path, reason)}\n"


def test_a_policy_is_refused_on_the_other_side(capsys):
    with pytest.raises(SystemExit):
        main(["run", "--evader", str(SHIPPED), "--episodes", "1"])
    assert capsys.readouterr().err == (
        f"zeb run: error: {str(SHIPPED)!r} is a pursuer policy, not an evader policy\n"
    )


CHECKSUM_MISMATCH = "its checksum does not match its weights and manifest (altered or damaged)"
OTHER_PURSUER = shipped_policy_path(PURSUER, "contested", ".zip")


@pytest.mark.parametrize(
    "changes",
    [
        # Weights trained with tanh would play another policy.
        {MANIFEST_NAME: manifest(activation="relu")},
        {MANIFEST_NAME: manifest(scenario="contested")},
        {MANIFEST_NAME: manifest(format_version=3, dead_zone=0.05)},
        # Another agent's weights, of the same shapes.
        {WEIGHTS_NAME: zipfile.ZipFile(OTHER_PURSUER).read(WEIGHTS_NAME)},
    ],
)
def test_an_edited_file_is_refused_by_its_checksum(tmp_path, changes):
    path = rebuilt(tmp_path / "edited.zip", changes, reseal=False)
    with pytest.raises(ValueError) as refused:
        make_policy(str(path), PURSUER)
    assert str(refused.value) == refusal(path, CHECKSUM_MISMATCH)


def old_format(target: Path) -> Path:
    """The shipped pursuer as the previous release wrote it: a manifest of format version 1
    without a checksum, SB3's system_info.txt and the TensorBoard folder of its machine."""
    fields = {**MANIFEST, "format_version": 1, "checksum": None}
    data = json.loads(zipfile.ZipFile(SHIPPED).read("data"))
    data["tensorboard_log"] = "/home/someone/runs/pursuer/tensorboard"
    changes = {
        MANIFEST_NAME: manifest(**fields),
        "data": json.dumps(data, indent=4).encode(),
        "system_info.txt": b"- OS: Linux-6.1.0-someone-x86_64\n",
    }
    return rebuilt(target, changes, reseal=False)


def test_an_old_file_is_refused_until_it_is_converted(tmp_path, capsys):
    old = old_format(tmp_path / "old.zip")
    with pytest.raises(ValueError) as refused:
        make_policy(str(old), PURSUER)
    assert str(refused.value) == refusal(
        old,
        "it is in format version 1, written before policy files carried a checksum; "
        f"convert it with: python -m zeb.policies.seal {old}",
    )
    assert seal.main([str(old)]) == 0
    assert capsys.readouterr().out == f"sealed {old}\n"
    assert old.read_bytes() == SHIPPED.read_bytes()  # the same model, the same bytes
    observations = np.random.default_rng(3).normal(size=(1000, 18)) * observation_scale(
        make_settings(), "full"
    )
    np.testing.assert_array_equal(
        make_policy(str(old), PURSUER)(observations), make_policy("ppo", PURSUER)(observations)
    )


def test_a_policy_zeb_writes_is_the_same_bytes_any_day(tmp_path, monkeypatch):
    model = PPO.load(SHIPPED, device="cpu")
    model.tensorboard_log = "/home/someone/runs/pursuer/tensorboard"
    saved = [tmp_path / "today.zip", tmp_path / "tomorrow.zip"]
    save_sb3_policy(model, saved[0], "pursuer", "full")
    real_time = time.time
    monkeypatch.setattr(time, "time", lambda: real_time() + 86_400)
    save_sb3_policy(model, saved[1], "pursuer", "full")
    assert saved[0].read_bytes() == saved[1].read_bytes()
    with zipfile.ZipFile(saved[0]) as archive:
        assert "system_info.txt" not in archive.namelist()
        assert json.loads(archive.read("data"))["tensorboard_log"] is None
    PPO.load(saved[0], device="cpu")


class Payload:
    """Unpickled, it creates the file ``marker``: what a crafted policy file could run."""

    def __init__(self, marker: Path) -> None:
        self.marker = marker

    def __reduce__(self):
        return pathlib.Path.touch, (self.marker,)


def poisoned_data(marker: Path) -> bytes:
    """SB3's ``data`` member with the policy class replaced by the payload, as SB3 encodes it."""
    data = json.loads(zipfile.ZipFile(SHIPPED).read("data"))
    data["policy_class"][":serialized:"] = base64.b64encode(pickle.dumps(Payload(marker))).decode()
    return json.dumps(data).encode()


def test_a_payload_in_sb3s_data_is_never_run(tmp_path, capsys):
    marker = tmp_path / "marker"
    evil = rebuilt(tmp_path / "evil.zip", {"data": poisoned_data(marker)})
    make_policy(str(evil), PURSUER)
    assert main(["run", "--pursuer", str(evil), "--episodes", "1", "--json"]) == 0
    assert json.loads(capsys.readouterr().out)["episodes"] == 1
    assert not marker.exists()
    load_from_zip_file(evil)  # SB3's own reading of the file runs the payload
    assert marker.exists()


def test_a_payload_in_the_weights_is_refused_unrun(tmp_path):
    marker = tmp_path / "marker"
    weights = saved_weights({"log_std": Payload(marker)})
    evil = rebuilt(tmp_path / "evil.zip", {WEIGHTS_NAME: weights})
    with pytest.raises(ValueError) as refused:
        make_policy(str(evil), PURSUER)
    assert str(refused.value) == refusal(evil, "policy.pth is not a file of plain tensors")
    assert not marker.exists()
    torch.load(io.BytesIO(weights), weights_only=False)  # an unrestricted load runs it
    assert marker.exists()


# Every agent shipped in the package: (scenario, side).
SHIPPED_AGENTS = [
    (scenario, side)
    for scenario in scenario_names()
    for side in SIDES
    if shipped_policy_path(side, scenario).is_file()
]


def _seen(scenario: str, side, sigma: float) -> tuple[np.ndarray, np.ndarray]:
    """Normalised observations of the shipped agent's kind, and the same in raw units."""
    kind = make_policy(str(shipped_policy_path(side, scenario)), side).observation
    rng = np.random.default_rng(side.index)
    seen = rng.normal(scale=sigma, size=(5000, observation_size(kind))).astype(np.float32)
    return seen, seen * observation_scale(make_settings(scenario_settings(scenario)), kind)


@pytest.mark.parametrize(("scenario", "side"), SHIPPED_AGENTS)
def test_the_actor_is_sb3s_deterministic_predict(scenario, side):
    zip_path = shipped_policy_path(side, scenario, ".zip")
    model = PPO.load(zip_path, device="cpu")  # zeb's own file: SB3's loader is safe here
    seen, raw = _seen(scenario, side, 3.0)
    expected, _ = model.predict(seen, deterministic=True)
    # An action shorter than the file's dead zone flies as zero thrust.
    dead_zone = _manifest(zip_path).get("dead_zone", 0.0)
    expected[np.linalg.norm(expected, axis=1) < dead_zone] = 0.0
    played = make_policy(str(zip_path), side)(raw)
    # SB3 computes in float32, zeb in float64: they differ in the sixth digit at most.
    np.testing.assert_allclose(played / action_scale(make_settings(), side), expected, atol=1e-5)
    assert np.isin(expected, [-1.0, 1.0]).any()  # the clipping was exercised


@pytest.mark.parametrize(("scenario", "side"), SHIPPED_AGENTS)
def test_the_export_command_makes_the_shipped_npz(tmp_path, capsys, scenario, side):
    out = tmp_path / "out.npz"
    assert export.main([str(shipped_policy_path(side, scenario, ".zip")), str(out)]) == 0
    assert capsys.readouterr().out == f"wrote {out}\n"
    with np.load(out) as made, np.load(shipped_policy_path(side, scenario)) as shipped:
        assert made.files == shipped.files
        for key in made.files:
            np.testing.assert_array_equal(made[key], shipped[key])
    _, observations = _seen(scenario, side, 1.0)
    settings = scenario_settings(scenario)
    np.testing.assert_array_equal(
        make_policy(str(shipped_policy_path(side, scenario, ".zip")), side, settings)(observations),
        make_policy("ppo", side, settings)(observations),
    )


SHIPPED_FILES = [
    shipped_policy_path(side, scenario, suffix)
    for scenario, side in SHIPPED_AGENTS
    for suffix in (".npz", ".zip")
]


@pytest.mark.parametrize("path", SHIPPED_FILES, ids=lambda path: path.name)
def test_a_shipped_file_is_sealed_and_names_no_machine(path):
    with zipfile.ZipFile(path) as archive:
        members = {name: archive.read(name) for name in archive.namelist()}
    assert "system_info.txt" not in members
    for contents in [path.read_bytes(), *members.values()]:
        assert not re.search(rb"/(root|home|tmp|work|Users)/", contents)
    if path.suffix == ".zip":
        fields = json.loads(members[MANIFEST_NAME])
        recorded = fields.pop("checksum")
        digest = hashlib.sha256(json.dumps(fields, sort_keys=True).encode())
        digest.update(members[WEIGHTS_NAME])
    else:
        with np.load(path, allow_pickle=False) as archive:
            arrays = {name: archive[name] for name in archive.files}
        recorded = str(arrays.pop("checksum"))
        digest = hashlib.sha256()
        for name, array in sorted(arrays.items()):
            digest.update(json.dumps([name, array.dtype.str, list(array.shape)]).encode())
            digest.update(array.tobytes())
    assert recorded == digest.hexdigest()


@pytest.mark.parametrize(
    ("argv", "message"),
    [
        ([str(SHIPPED), "out.zip"], "the output's name must end in .npz, got 'out.zip'"),
        (["none.zip", "out.npz"], "no saved policy at 'none.zip'"),
    ],
)
def test_the_export_command_refuses_in_one_line(capsys, argv, message):
    with pytest.raises(SystemExit) as exit_info:
        export.main(argv)
    assert exit_info.value.code == 2
    assert capsys.readouterr().err.splitlines()[-1] == (
        f"python -m zeb.policies.export: error: {message}"
    )


def test_a_manifest_is_written_once(tmp_path):
    path = rebuilt(tmp_path / "p.zip", {})
    with pytest.raises(ValueError) as refused:
        write_manifest(path, PURSUER, "tanh")
    assert str(refused.value) == f"{str(path)!r} has a zeb-policy.json already"
