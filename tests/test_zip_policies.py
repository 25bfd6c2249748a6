"""Policies saved by zeb train (.zip): read without running anything in them, exported to .npz."""

from __future__ import annotations

import base64
import io
import json
import pathlib
import pickle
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
from zeb.policies import export, make_policy  # noqa: E402
from zeb.policies.manifest import MANIFEST_NAME  # noqa: E402
from zeb.policies.sb3_file import WEIGHTS_NAME, write_manifest  # noqa: E402
from zeb.policies.trained import shipped_policy_path  # noqa: E402

SHIPPED = shipped_policy_path(PURSUER, suffix=".zip")
MANIFEST = json.loads(zipfile.ZipFile(SHIPPED).read(MANIFEST_NAME))
SCALE = observation_scale(make_settings())


def rebuilt(target: Path, changes: dict[str, bytes | None]) -> Path:
    """The shipped pursuer's archive at ``target``, ``changes`` made (None: the member left out)."""
    with (
        zipfile.ZipFile(SHIPPED) as source,
        zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive,
    ):
        members = {name: source.read(name) for name in source.namelist()}
        for name, contents in {**members, **changes}.items():
            if contents is not None:
                archive.writestr(name, contents)
    return target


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
            {MANIFEST_NAME: manifest(format_version=2)},
            "zeb-policy.json has format version 2; this zeb reads version 1",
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
        ({WEIGHTS_NAME: bytes(64 * 2**20 + 1)}, "policy.pth is larger than 64 MiB"),
        ({WEIGHTS_NAME: b"not torch"}, "policy.pth is not a file of plain tensors"),
        (
            {WEIGHTS_NAME: saved_weights([torch.zeros(3)])},
            "policy.pth does not hold a dict of tensors",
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
