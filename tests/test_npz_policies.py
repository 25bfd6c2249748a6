"""NumPy policy files (.npz): what they record, the sides they fly, the files they refuse."""

from __future__ import annotations

import io
import pickle
import subprocess
import sys

import numpy as np
import pytest

from zeb.cli import main
from zeb.core.scales import observation_scale
from zeb.core.scenarios import scenario_names, scenario_settings
from zeb.core.settings import make_settings
from zeb.core.sides import EVADER, PURSUER, SIDES
from zeb.policies import make_policy
from zeb.policies.checksum import arrays_checksum
from zeb.policies.npz_file import MLPPolicy, load_policy, save_policy
from zeb.policies.seal import main as seal_main
from zeb.policies.seal import seal
from zeb.policies.trained import shipped_policy_path

SHIPPED_EVADER = shipped_policy_path(EVADER)


def shipped_arrays() -> dict[str, np.ndarray]:
    with np.load(SHIPPED_EVADER, allow_pickle=False) as archive:
        return {key: archive[key] for key in archive.files}


def raw_observations(count: int = 200) -> np.ndarray:
    return np.random.default_rng(0).normal(size=(count, 12)) * observation_scale(make_settings())


def test_a_saved_policy_keeps_its_labels_and_actions(tmp_path):
    rng = np.random.default_rng(1)
    layers = [(rng.normal(size=(8, 12)), rng.normal(size=8)), (rng.normal(size=(3, 8)), np.ones(3))]
    policy = MLPPolicy(layers, "relu", np.full(12, 2.0), 0.01, side="red_sat")
    save_policy(tmp_path / "p.npz", policy)
    loaded = load_policy(tmp_path / "p.npz", PURSUER)
    assert (loaded.side, loaded.observation, loaded.scenario) == (PURSUER, "game", "default")
    observations = rng.normal(size=(50, 12))
    np.testing.assert_array_equal(loaded(observations), policy(observations))


def test_a_policy_without_a_side_flies_either_side(tmp_path):
    """Files written before policies recorded their side, observation and scenario, once
    converted to the current format."""
    left_out = ("side", "observation", "scenario", "format_version", "checksum")
    arrays = {k: v for k, v in shipped_arrays().items() if k not in left_out}
    np.savez(tmp_path / "old.npz", **arrays)
    seal(tmp_path / "old.npz")
    played = [make_policy(str(tmp_path / "old.npz"), side) for side in SIDES]
    assert [(p.side, p.observation, p.scenario) for p in played] == [(None, "game", "default")] * 2
    observations = raw_observations()
    np.testing.assert_array_equal(played[0](observations), played[1](observations))


def test_a_policy_is_refused_on_the_other_side():
    with pytest.raises(ValueError) as refused:
        make_policy(str(SHIPPED_EVADER), PURSUER)
    assert (
        str(refused.value) == f"{str(SHIPPED_EVADER)!r} is an evader policy, not a pursuer policy"
    )


def saved_bytes(save, *args, **kwargs) -> bytes:
    """What ``save`` (np.save or np.savez) writes for its arguments."""
    buffer = io.BytesIO()
    save(buffer, *args, **kwargs)
    return buffer.getvalue()


def edited(**changes: np.ndarray | None) -> bytes:
    """The shipped evader's file with ``changes`` (None: the entry left out), its checksum
    computed again, as whoever crafts a file can."""
    arrays = {k: v for k, v in {**shipped_arrays(), **changes}.items() if v is not None}
    if "checksum" in arrays:
        arrays["checksum"] = np.array(arrays_checksum(arrays))
    return saved_bytes(np.savez, **arrays)


NOT_AN_ARCHIVE = "it is not a NumPy .npz archive of plain arrays"


@pytest.mark.parametrize(
    ("contents", "reason"),
    [
        (pickle.dumps({"weight_0": [1.0]}), NOT_AN_ARCHIVE),
        (
            saved_bytes(np.savez, weight_0=np.array([None])),
            "its weight_0 holds |O values, not plain numbers or text",
        ),
        (saved_bytes(np.savez, notes=np.ones(3)), "it has a member zeb does not read: 'notes.npy'"),
        (saved_bytes(np.save, np.ones(3)), NOT_AN_ARCHIVE),
        (SHIPPED_EVADER.read_bytes()[:5000], NOT_AN_ARCHIVE),
        (b"", NOT_AN_ARCHIVE),
        (edited(action_scale=None), "it lacks action_scale"),
        (edited(bias_1=None), "it lacks bias_1"),
        (edited(checksum=None), "it lacks checksum"),
        (
            edited(format_version=np.array(4)),
            "it has format version 4; this zeb reads versions 2 to 3",
        ),
        (edited(format_version=np.array("2")), "its format_version is not a whole number"),
        (edited(activation=np.array(1.0)), "its activation is not text"),
        (edited(dead_zone=np.array(1.0)), "'dead_zone' must be a number in [0, 1), got 1.0"),
        (edited(dead_zone=np.array(-0.01)), "'dead_zone' must be a number in [0, 1), got -0.01"),
        (edited(dead_zone=np.array(True)), "'dead_zone' must be a number in [0, 1), got True"),
        (edited(dead_zone=np.array(np.nan)), "its dead_zone holds NaN or infinite values"),
        (edited(dead_zone=np.full(3, 0.05)), "its dead_zone is not one number"),
        (edited(dead_zone=np.array("0.05")), "its dead_zone is text, not numbers"),
        (edited(action_scale=np.array("0.01")), "its action_scale is text, not numbers"),
        (edited(action_scale=np.full(3, 0.01)), "its action_scale is not one number"),
        (edited(weight_1=np.full((64, 64), np.nan)), "its weight_1 holds NaN or infinite values"),
        (edited(bias_2=np.array([0.0, np.inf, 0.0])), "its bias_2 holds NaN or infinite values"),
        (
            edited(observation_scale=np.full(12, np.inf)),
            "its observation_scale holds NaN or infinite values",
        ),
        (
            edited(side=np.array("both")),
            "unknown side 'both'; the sides are blue_sat/evader, red_sat/pursuer",
        ),
        (
            edited(scenario=np.array("moon")),
            "'scenario' must be one of default, contested, pursuer_advantage, got 'moon'",
        ),
        (
            edited(weight_1=np.ones((64, 32))),
            "layer 1 takes 64 inputs, but its weight has shape (64, 32) and its bias (64,)",
        ),
    ],
)
def test_a_bad_file_is_refused_in_one_line(tmp_path, contents, reason):
    path = tmp_path / "bad.npz"
    path.write_bytes(contents)
    with pytest.raises(ValueError) as refused:
        load_policy(path)
    assert str(refused.value) == f"{str(path)!r} is not a zeb policy file: {reason}"


CHECKSUM_MISMATCH = "its checksum does not match its weights and manifest (altered or damaged)"


@pytest.mark.parametrize(
    "changes",
    [
        {"activation": np.array("relu")},  # weights trained with tanh would play another policy
        {"side": np.array("pursuer")},
        {"weight_1": shipped_arrays()["weight_1"] * (1 + 1e-12)},
        {"dead_zone": np.array(0.05)},  # a dead zone added to a file without one
    ],
)
def test_an_edited_file_is_refused_by_its_checksum(tmp_path, changes):
    path = tmp_path / "edited.npz"
    np.savez(path, **{**shipped_arrays(), **changes})
    with pytest.raises(ValueError) as refused:
        load_policy(path)
    assert str(refused.value) == f"{str(path)!r} is not a zeb policy file: {CHECKSUM_MISMATCH}"


def test_an_old_file_is_refused_until_it_is_converted(tmp_path, capsys):
    old = tmp_path / "old policy.npz"
    current = ("format_version", "checksum")
    np.savez(old, **{k: v for k, v in shipped_arrays().items() if k not in current})
    with pytest.raises(ValueError) as refused:
        load_policy(old)
    assert str(refused.value) == (
        f"{str(old)!r} is not a zeb policy file: it is in format version 1, written before "
        f"policy files carried a checksum; convert it with: python -m zeb.policies.seal '{old}'"
    )
    assert seal_main([str(old)]) == 0
    assert capsys.readouterr().out == f"sealed {old}\n"
    observations = raw_observations()
    np.testing.assert_array_equal(
        load_policy(old)(observations), load_policy(SHIPPED_EVADER)(observations)
    )
    assert old.read_bytes() == SHIPPED_EVADER.read_bytes()  # the same policy, the same bytes


def test_a_file_that_fails_its_checksum_is_not_sealed_again(tmp_path, capsys):
    path = tmp_path / "edited.npz"
    np.savez(path, **{**shipped_arrays(), "activation": np.array("relu")})
    before = path.read_bytes()
    with pytest.raises(SystemExit) as exit_info:
        seal_main([str(path)])
    assert exit_info.value.code == 2
    assert capsys.readouterr().err.splitlines()[-1] == (
        f"python -m zeb.policies.seal: error: {str(path)!r} is not a zeb policy file: "
        f"{CHECKSUM_MISMATCH}"
    )
    assert path.read_bytes() == before


def test_ppo_plays_with_numpy_alone():
    """PyTorch and Stable-Baselines3 made unimportable: ppo still plays both sides."""
    code = (
        "import sys; sys.modules.update(torch=None, stable_baselines3=None)\n"
        "import numpy as np; from zeb.policies import make_policy\n"
        "from zeb.core.observations import observation_size\n"
        "for side in ('pursuer', 'evader'):\n"
        "    ppo = make_policy('ppo', side)\n"
        "    print(ppo(np.ones(observation_size(ppo.observation))).shape)"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, "(3,)\n(3,)\n", "")


@pytest.mark.parametrize("scenario", scenario_names())
@pytest.mark.parametrize("side", SIDES)
def test_ppo_flies_the_scenarios_own_agent_else_the_defaults(scenario, side):
    own = shipped_policy_path(side, scenario).is_file()
    played = make_policy("ppo", side, scenario_settings(scenario))
    assert played.scenario == (scenario if own else "default")
    assert shipped_policy_path(side, "default").is_file()


def test_a_zip_policy_without_pytorch_is_one_line_that_says_what_to_do(monkeypatch, capsys):
    import zeb.core.extras as extras

    real = extras.importlib.util.find_spec
    monkeypatch.setattr(
        extras.importlib.util,
        "find_spec",
        lambda name, *rest: None if name == "torch" else real(name, *rest),
    )
    with pytest.raises(SystemExit) as exit_info:
        main(["run", "--pursuer", str(shipped_policy_path(PURSUER, suffix=".zip"))])
    assert exit_info.value.code == 2
    assert capsys.readouterr().err == (
        "zeb run: error: reading a .zip policy needs PyTorch (pip install torch --index-url "
        "https://download.pytorch.org/whl/cpu), or play the policy's .npz export\n"
    )


@pytest.mark.parametrize(("scenario", "side"), [("default", EVADER)])
def test_a_shipped_agent_has_no_dead_zone_and_plays_its_arrays(scenario, side):
    """The network worked out from the file's arrays as NumPy reads them, bit for bit: a file
    written before dead zones plays as it always did."""
    path = shipped_policy_path(side, scenario)
    with np.load(path, allow_pickle=False) as archive:
        arrays = {key: archive[key] for key in archive.files}
    policy = load_policy(path)
    assert (int(arrays["format_version"]), policy.dead_zone) == (2, 0.0)
    # Small observations, so some actions are shorter than a dead zone of 5 % would let by.
    seen = np.random.default_rng(2).normal(scale=0.1, size=(500, arrays["observation_scale"].size))
    raw = seen * arrays["observation_scale"]
    expected = raw / arrays["observation_scale"]
    last = sum(key.startswith("weight_") for key in arrays) - 1
    for n in range(last + 1):
        expected = expected @ arrays[f"weight_{n}"].T + arrays[f"bias_{n}"]
        expected = np.tanh(expected) if n < last else expected
    expected = np.clip(expected[:, :3], -1.0, 1.0) * arrays["action_scale"]
    assert (np.linalg.norm(expected, axis=1) < 0.05 * arrays["action_scale"]).any()
    np.testing.assert_array_equal(policy(raw), expected)


def straight_through(dead_zone: float) -> MLPPolicy:
    """A policy whose normalised action is the first 3 numbers of its observation."""
    return MLPPolicy([(np.eye(3, 12), np.zeros(3))], "tanh", np.ones(12), 0.01, dead_zone=dead_zone)


def test_a_dead_zone_zeroes_exactly_the_clipped_actions_shorter_than_it(tmp_path):
    below = np.nextafter(0.05, 0.0)
    commands = np.array(
        [
            [below, 0.0, 0.0],
            [0.05, 0.0, 0.0],  # as long as the dead zone: flown
            [0.0, -0.03, 0.0399],
            [0.0, -0.03, 0.0401],
            [0.0, 2.0, 0.0],  # clipped to 1, then kept
            [0.0, 0.0, 0.0],
        ]
    )
    observations = np.hstack([commands, np.zeros((len(commands), 9))])
    save_policy(tmp_path / "p.npz", straight_through(0.05))
    policy = load_policy(tmp_path / "p.npz")
    with np.load(tmp_path / "p.npz") as saved:
        assert (int(saved["format_version"]), float(saved["dead_zone"])) == (3, 0.05)
    short = [True, False, True, False, False, True]
    expected = np.where(np.array(short)[:, None], 0.0, np.clip(commands, -1.0, 1.0)) * 0.01
    flown = policy(observations)
    np.testing.assert_array_equal(flown, expected)
    assert not np.signbit(flown[short]).any()  # +0.0, as a scripted policy coasts
    np.testing.assert_array_equal(policy(observations[1]), expected[1])  # one observation
    np.testing.assert_array_equal(
        straight_through(0.0)(observations), np.clip(commands, -1.0, 1.0) * 0.01
    )


@pytest.mark.parametrize(
    ("changes", "reason"),
    [
        ({"dead_zone": np.array(0.2)}, CHECKSUM_MISMATCH),
        ({"dead_zone": None}, CHECKSUM_MISMATCH),
        ({"dead_zone": None, "format_version": np.array(2)}, CHECKSUM_MISMATCH),
    ],
)
def test_a_tampered_dead_zone_is_refused_by_the_checksum(tmp_path, changes, reason):
    path = tmp_path / "p.npz"
    save_policy(path, straight_through(0.05))
    with np.load(path) as saved:
        arrays = {key: saved[key] for key in saved.files}
    np.savez(path, **{k: v for k, v in {**arrays, **changes}.items() if v is not None})
    with pytest.raises(ValueError) as refused:
        load_policy(path)
    assert str(refused.value) == f"{str(path)!r} is not a zeb policy file: {reason}"


@pytest.mark.parametrize("value", [1.0, -0.0001, float("nan"), float("inf"), True, "0.1"])
def test_a_policy_refuses_a_dead_zone_outside_0_to_1(value):
    with pytest.raises(ValueError) as refused:
        straight_through(value)
    assert str(refused.value) == f"'dead_zone' must be a number in [0, 1), got {value!r}"
