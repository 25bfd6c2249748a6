"""Training with Stable-Baselines3: the VecEnv adapter, zeb train, saved policies in zeb run."""

from __future__ import annotations

import hashlib
import json
import pickle
import shutil
import zipfile

import numpy as np
import pytest

pytest.importorskip("stable_baselines3")
pytest.importorskip("torch")

from conftest import assert_same_arrays, assert_same_checkpoints  # noqa: E402
from stable_baselines3 import PPO  # noqa: E402
from stable_baselines3.common.env_checker import check_env  # noqa: E402
from stable_baselines3.common.vec_env import DummyVecEnv  # noqa: E402

from zeb import BatchEnv, EvaderEnv, PursuerEnv  # noqa: E402
from zeb.cli import main  # noqa: E402
from zeb.core.rules import DEFAULT_RULES, outcome_code  # noqa: E402
from zeb.core.sides import PURSUER  # noqa: E402
from zeb.evaluation.baselines import PROGRESS_SEED_OFFSET, evaluate_policy  # noqa: E402
from zeb.policies import EVADER_POLICIES, PURSUER_POLICIES, make_policy  # noqa: E402
from zeb.train.run_folder import RunFolder  # noqa: E402
from zeb.train.sb3 import BatchVecEnv  # noqa: E402
from zeb.train.sb3.trainer import TrainConfig, load_config, train  # noqa: E402

SHORT = {"terminal_time": 100.0}  # 10 steps: several episodes end within a test
SINGLE = {"pursuer": (PursuerEnv, "evader"), "evader": (EvaderEnv, "pursuer")}
TINY_PPO = {"n_steps": 32, "batch_size": 128, "n_epochs": 2}


@pytest.mark.parametrize("env_class", [PursuerEnv, EvaderEnv])
def test_single_envs_pass_sb3_check_env(env_class):
    check_env(env_class(), warn=True)


@pytest.mark.parametrize(("side", "opponent"), [("pursuer", "flee"), ("evader", "closing")])
def test_adapter_replays_dummy_vec_env_over_single_envs(side, opponent):
    """Same-step autoreset, terminal observations, flags and SB3's seeding, bit for bit."""
    n = 3
    env_class, opponent_key = SINGLE[side]
    adapter = BatchVecEnv(n, side, opponent, SHORT, num_threads=2)
    reference = DummyVecEnv(
        [lambda: env_class(settings=SHORT, **{opponent_key: opponent}) for _ in range(n)]
    )
    adapter.seed(11)
    reference.seed(11)
    np.testing.assert_array_equal(adapter.reset(), reference.reset())
    rng = np.random.default_rng(0)
    returns, episodes = np.zeros(n), 0
    for _ in range(25):
        actions = rng.uniform(-1, 1, (n, 3)).astype(np.float32)
        obs, rewards, dones, infos = adapter.step(actions)
        ref_obs, ref_rewards, ref_dones, ref_infos = reference.step(actions)
        np.testing.assert_array_equal(obs, ref_obs)
        np.testing.assert_array_equal(rewards, ref_rewards)
        np.testing.assert_array_equal(dones, ref_dones)
        returns += rewards
        for env in np.flatnonzero(dones):
            info, ref_info = infos[env], ref_infos[env]
            np.testing.assert_array_equal(
                info["terminal_observation"], ref_info["terminal_observation"]
            )
            assert info["TimeLimit.truncated"] == ref_info.get("TimeLimit.truncated", False)
            assert info["outcome"] == ref_info["outcome"]
            stats = info["episode"]
            assert stats["r"] == pytest.approx(returns[env], rel=1e-5)
            assert stats["capture"] == float(info["outcome"] == outcome_code("capture"))
            assert 0.0 <= stats["fuel"] <= 0.2 + 1e-12
            returns[env], episodes = 0.0, episodes + 1
    assert episodes >= n


def test_adapter_pickles_and_continues_exactly():
    adapter = BatchVecEnv(4, "evader", "closing", SHORT)
    adapter.seed(3)
    adapter.reset()
    actions = np.full((4, 3), 0.5, dtype=np.float32)
    for _ in range(7):
        adapter.step(actions)
    copy = pickle.loads(pickle.dumps(adapter))
    for _ in range(8):  # across the episode ends at step 10
        obs, rewards, dones, _ = adapter.step(actions)
        copy_obs, copy_rewards, copy_dones, _ = copy.step(actions)
        np.testing.assert_array_equal(obs, copy_obs)
        np.testing.assert_array_equal(rewards, copy_rewards)
        np.testing.assert_array_equal(dones, copy_dones)


def test_bad_side_and_opponent_are_refused():
    with pytest.raises(ValueError, match="unknown side 'both'"):
        BatchVecEnv(2, "both")
    with pytest.raises(ValueError, match="unknown evader policy 'closing'"):
        BatchVecEnv(2, "pursuer", "closing")


def test_train_save_play_and_resume_exactly(tmp_path, capsys):
    """A real PPO run: checkpoints, a resume that replays the games, zeb run of the result."""
    config = TrainConfig(
        steps=4 * 8 * 32, envs=8, seed=5, checkpoints=4, eval_episodes=1, ppo=dict(TINY_PPO)
    )
    first = tmp_path / "first"
    train(config, first)
    assert (first / "learning_curve.png").is_file()
    with zipfile.ZipFile(first / "policies" / "pursuer.zip") as archive:
        manifest = json.loads(archive.read("zeb-policy.json"))
        weights = archive.read("policy.pth")
        # Nothing of this machine: SB3's system_info.txt and the run's TensorBoard folder.
        assert "system_info.txt" not in archive.namelist()
        assert json.loads(archive.read("data"))["tensorboard_log"] is None
    checksum = manifest.pop("checksum")
    canonical = json.dumps(manifest, sort_keys=True).encode()
    assert checksum == hashlib.sha256(canonical + weights).hexdigest()
    assert manifest == {
        "format_version": 2,
        "side": "pursuer",
        "hidden_sizes": [64, 64],
        "value_hidden_sizes": [64, 64],
        "activation": "tanh",
        "observation": "game",
        "scenario": "default",
        "action_size": 3,
    }
    PPO.load(first / "policies" / "pursuer.zip")  # SB3's members stay: its users load their file
    observations = np.random.default_rng(0).normal(scale=7000.0, size=(100, 12))
    files = (first / "policies" / name for name in ("pursuer.zip", "pursuer.npz"))
    played = [make_policy(str(path), PURSUER) for path in files]
    np.testing.assert_array_equal(played[0](observations), played[1](observations))

    # A second run resumed from the first run's second checkpoint must reach the same games.
    second = tmp_path / "second"
    (second / "checkpoints").mkdir(parents=True)
    shutil.copytree(first / "checkpoints" / "step_512", second / "checkpoints" / "step_512")
    train(config, second, resume=second)
    end = [RunFolder(run).newest_checkpoint() for run in (first, second)]
    assert [folder.name for folder in end] == ["step_1024", "step_1024"]
    assert_same_checkpoints(*end)
    assert_same_arrays(*(run / "policies" / "pursuer.npz" for run in (first, second)))

    capsys.readouterr()
    policy = str(first / "policies" / "pursuer.zip")
    assert main(["run", "--pursuer", policy, "--episodes", "2", "--json"]) == 0
    report = json.loads(capsys.readouterr().out)
    assert report["pursuer"] == policy and report["episodes"] == 2


def test_train_command_runs_and_evaluates(tmp_path, capsys):
    out = tmp_path / "run"
    argv = ["train", "--side", "evader", "--steps", "1024", "--envs", "8", "--out", str(out)]
    options = ["--scenario", "contested", "--set", "terminal_time=200"]
    assert main([*argv, "--eval-episodes", "1", *options]) == 0
    printed = capsys.readouterr().out
    assert "1 episode, pursuer closing, evader " in printed and ", scenario contested\n" in printed
    evaluation = json.loads((out / "evaluation.json").read_text())
    assert sorted(evaluation) == sorted(PURSUER_POLICIES)
    config = load_config(out)
    assert (config.scenario, config.settings) == ("contested", {"terminal_time": 200.0})
    games = BatchEnv(8, rules=DEFAULT_RULES)
    newest = RunFolder(out).newest_checkpoint()
    games.set_state((newest / "games.bin").read_bytes())  # the settings come too
    settings = games.settings
    assert (settings.get_float("dv_init_red"), settings.get_float("terminal_time")) == (
        pytest.approx(0.21),
        200.0,
    )


def test_train_command_keeps_the_observation_and_the_fuel_weight(tmp_path):
    out = tmp_path / "run"
    options = ["--observation", "full", "--fuel-weight", "5", "--set", "terminal_time=200"]
    argv = ["train", "--steps", "1024", "--envs", "8", "--eval-episodes", "1", "--out", str(out)]
    assert main([*argv, *options]) == 0
    config = load_config(out)
    assert (config.observation, config.fuel_share_weight) == ("full", 5.0)
    checkpoint = RunFolder(out).newest_checkpoint()
    # The snapshot refuses a batch of other rules, and so another fuel weight.
    games = BatchEnv(8, rules=DEFAULT_RULES, fuel_share_weight=5.0)
    games.set_state((checkpoint / "games.bin").read_bytes())
    with np.load(checkpoint / "arrays.npz", allow_pickle=False) as arrays:
        assert arrays["engine/_raw"].shape == (8, 2, 18)  # the full observation, in raw units
    for saved in ("pursuer.zip", "pursuer.npz"):
        assert make_policy(str(out / "policies" / saved), PURSUER).observation == "full"
    assert sorted(json.loads((out / "evaluation.json").read_text())) == sorted(EVADER_POLICIES)


def test_the_progress_lines_show_the_saved_policy_on_held_out_games(tmp_path, capsys):
    """At every tenth of the run (here a rollout) and at its end the policy as saved plays
    held-out games: each line shows it beside the exploring figures, and the last is what
    zeb eval gives for the saved file on those seeds."""
    out = tmp_path / "run"
    # Against intercept over 30 steps an untrained evader is caught in some games, not all.
    game = ["--set", "terminal_time=300"]
    options = ["--side", "evader", "--opponent", "intercept", "--seed", "4", *game]
    sizes = ["--steps", "3072", "--envs", "8", "--held-out-games", "20", "--eval-episodes", "1"]
    assert main(["train", *options, *sizes, "--out", str(out)]) == 0
    lines = capsys.readouterr().err.splitlines()
    curve = json.loads((RunFolder(out).newest_checkpoint() / "curve.json").read_text())
    held_out = [point for point in curve if "held_out_capture_rate" in point]
    exploring = {point["steps"]: point for point in curve if "capture_rate" in point}
    assert [point["steps"] for point in held_out] == [0, 1024, 2048, 3072]
    assert len(lines) == len(held_out)
    for line, point in zip(lines, held_out):
        steps, rate = point["steps"], point["held_out_capture_rate"]
        assert line.startswith(f"zeb train evader: {steps:.0f} of 3072 steps; ")
        assert line.endswith(
            f"; saved policy: capture rate {rate:.0%} (20 held-out games against intercept)"
        )
        if steps:
            figures = exploring[steps]
            assert (
                f"; exploring: capture rate {figures['capture_rate']:.0%}, return "
                f"{figures['return']:.1f} (last "
            ) in line
    seed = str(4 + PROGRESS_SEED_OFFSET)
    saved = str(out / "policies" / "evader.zip")
    played = ["eval", "--pursuers", "intercept", "--evaders", saved, "--episodes", "20"]
    assert main([*played, "--seed", seed, *game, "--json"]) == 0
    [pair] = json.loads(capsys.readouterr().out)["pairs"]
    assert pair["captures"] / 20 == held_out[-1]["held_out_capture_rate"]


def test_train_without_the_extra_says_what_to_install(monkeypatch, capsys):
    import zeb.core.extras as requirements

    monkeypatch.setattr(requirements, "missing_training_packages", lambda: ["torch"])
    assert main(["train", "--out", "unused"]) == 2
    assert capsys.readouterr().err == (
        "zeb train: error: training needs the train extra: in the zeb checkout, first "
        "PyTorch's CPU build (pip install torch --index-url https://download.pytorch.org/whl/cpu)"
        ', then pip install "zeb-orbital[train]"\n'
    )


def test_shipped_policies_play_by_name(capsys):
    assert main(["run", "--pursuer", "ppo", "--evader", "ppo", "--episodes", "1", "--json"]) == 0
    report = json.loads(capsys.readouterr().out)
    assert (report["pursuer"], report["evader"], report["episodes"]) == ("ppo", "ppo", 1)


def test_a_missing_saved_policy_is_a_one_line_error(capsys):
    with pytest.raises(SystemExit) as exit_info:
        main(["run", "--evader", "missing.zip"])
    assert exit_info.value.code == 2
    assert capsys.readouterr().err == "zeb run: error: no saved policy at 'missing.zip'\n"


def test_a_short_run_at_the_defaults_learns_to_close_in(tmp_path, capsys):
    """Real learning: after 16 updates the pursuer ends nearer the passive evader than coasting."""
    short = ["--set", "terminal_time=300", "--eval-episodes", "64"]
    out = tmp_path / "run"
    argv = ["train", "--steps", "65536", "--envs", "32", "--seed", "0", "--out", str(out)]
    assert main([*argv, *short]) == 0
    trained = json.loads((out / "evaluation.json").read_text())["passive"]
    # Coasting on the same held-out games, through the same evaluation.
    coasting = evaluate_policy(
        make_policy("passive", PURSUER),
        PURSUER,
        ["passive"],
        episodes=64,
        seed=0,
        game={"terminal_time": 300},
    )["passive"].as_dict()
    assert trained["mean_closest_approach_km"] < coasting["mean_closest_approach_km"] - 2.0
    assert trained["mean_pursuer_return"] > coasting["mean_pursuer_return"] + 4.0


SHORT_RUN = {"terminal_time": 300}


def _against_passive(policy) -> dict:
    summaries = evaluate_policy(policy, PURSUER, ["passive"], episodes=64, seed=0, game=SHORT_RUN)
    return summaries["passive"].as_dict()


def _short_run(out, **options) -> dict:
    """The short run of the test above, then its policy against the passive evader."""
    train(TrainConfig(steps=65536, envs=32, seed=0, settings=SHORT_RUN, **options), out)
    return _against_passive(make_policy(str(out / "policies" / "pursuer.zip"), PURSUER, SHORT_RUN))


def test_a_short_run_on_the_full_observation_learns_to_close_in(tmp_path):
    """The same real learning with the 18 values, which the policy also reads when evaluated.

    Over seeds 0-2 it ends 2.7-3.2 km nearer than coasting and its return is 5.9-6.4 higher;
    on the 12 values the same runs do 0.5-1.5 km better still, so at this size the richer
    observation is no help yet (docs/training.md).
    """
    trained = _short_run(tmp_path / "run", observation="full")
    saved = tmp_path / "run" / "policies" / "pursuer.zip"
    assert make_policy(str(saved), PURSUER).observation == "full"
    coasting = _against_passive(make_policy("passive", PURSUER))
    assert trained["mean_closest_approach_km"] < coasting["mean_closest_approach_km"] - 2.0
    assert trained["mean_pursuer_return"] > coasting["mean_pursuer_return"] + 4.0


def test_a_short_run_against_a_mixture_learns_to_close_in_on_each_member(tmp_path):
    """Against passive,random, drawn per game, the pursuer learns from both: over seeds 0-2 its
    return beats coasting's by 6.8-9.9 against the passive evader and 5.9-8.6 against the
    random one, on the same held-out games."""
    train(
        TrainConfig(steps=65536, envs=32, seed=0, settings=SHORT_RUN, opponent="passive,random"),
        tmp_path / "run",
    )
    trained = make_policy(str(tmp_path / "run" / "policies" / "pursuer.zip"), PURSUER, SHORT_RUN)
    coasting = make_policy("passive", PURSUER)
    for member in ("passive", "random"):
        mine, theirs = (
            evaluate_policy(p, PURSUER, [member], episodes=64, seed=0, game=SHORT_RUN)[member]
            for p in (trained, coasting)
        )
        assert mine.mean_pursuer_return > theirs.mean_pursuer_return + 4.0


def test_a_fuel_share_makes_a_short_run_spend_less(tmp_path):
    """Charged 100 for the whole budget, the pursuer learns to spend less: over seeds 0-2 a
    quarter to two fifths less than the same run without the charge."""
    free = _short_run(tmp_path / "free")
    charged = _short_run(tmp_path / "charged", fuel_share_weight=100.0)
    spent = "mean_pursuer_fuel_spent_km_s"
    assert charged[spent] < 0.85 * free[spent]
