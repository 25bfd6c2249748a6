"""Self-play training with RLlib: the command, its files, restoring, and a runner's death."""

from __future__ import annotations

import json
import os
import signal

import numpy as np
import pytest

# Only with the ray extra, and only where loopback is the only network interface (Ray
# listens on every interface): unshare -n sh -c 'ip link set lo up && pytest tests/cluster'.
pytest.importorskip("ray.rllib")

import ray  # noqa: E402
import torch  # noqa: E402
from ray.rllib.core.rl_module.rl_module import RLModule  # noqa: E402
from ray_nodes import only_loopback  # noqa: E402

from zeb.cli import main  # noqa: E402
from zeb.core.scales import observation_scale  # noqa: E402
from zeb.core.settings import make_settings  # noqa: E402
from zeb.evaluation.baselines import EVALUATION_SEED_OFFSET  # noqa: E402
from zeb.evaluation.tournament import run_tournament  # noqa: E402
from zeb.policies.npz_file import load_policy  # noqa: E402
from zeb.train.ray.trainer import League, Snapshots, build_config  # noqa: E402
from zeb.train.run_folder import RunFolder  # noqa: E402

pytestmark = pytest.mark.skipif(
    not only_loopback(), reason="runs only in a private network namespace (unshare -n)"
)
SMALL = ["--batch-size", "1000", "--envs", "16", "--eval-episodes", "4"]


def _weights(algo):
    return {m: algo.get_module(m).get_state() for m in ("pursuer", "evader")}


def test_train_exports_policies_that_match_the_modules_and_restores(tmp_path, capsys):
    out = tmp_path / "run"
    argv = ["train", "--backend", "ray", "--steps", "1000", "--scenario", "contested", *SMALL]
    argv += ["--league", "--sample-ahead"]
    assert main([*argv, "--out", str(out)]) == 0
    lines = _lines(out / "progress.jsonl")
    assert [line["iteration"] for line in lines] == [1]
    assert {"capture_rate", "return_pursuer", "return_evader", "fuel_left_pursuer"} <= set(lines[0])
    evaluations = _lines(out / "evaluation.jsonl")
    assert [(e["iteration"], e["episodes"]) for e in evaluations] == [(0, 4), (1, 4)]
    assert evaluations[1]["env_steps"] == lines[0]["env_steps"]
    assert (out / "learning_curve.png").stat().st_size > 0

    scale = observation_scale(make_settings({}))
    observations = np.random.default_rng(0).normal(size=(5, 12)) * scale
    checkpoint = RunFolder(out).newest_checkpoint()
    for side in ("pursuer", "evader"):
        module = RLModule.from_checkpoint(
            checkpoint / "learner_group" / "learner" / "rl_module" / side
        )
        normalised = torch.tensor(observations / scale, dtype=torch.float32)
        inputs = module.forward_inference({"obs": normalised})["action_dist_inputs"]
        mean = np.clip(inputs[:, :3].detach().numpy(), -1, 1)
        policy = load_policy(out / "policies" / f"{side}.npz")
        assert policy.side is not None and policy.side.role == side
        np.testing.assert_allclose(
            policy(observations), mean * policy.action_scale, rtol=1e-4, atol=1e-9
        )

    capsys.readouterr()
    played = ["run", "--episodes", "2", "--json"]
    policies = [str(out / "policies" / f"{side}.npz") for side in ("pursuer", "evader")]
    assert main([*played, "--pursuer", policies[0], "--evader", policies[1]]) == 0
    assert json.loads(capsys.readouterr().out)["episodes"] == 2

    # Resumed into another folder with more steps, and the run's own options.
    again = tmp_path / "again"
    assert main(["train", "--resume", str(out), "--out", str(again), "--steps", "2000"]) == 0
    options = [json.loads((run / "config.json").read_text()) for run in (out, again)]
    assert options[1] == {**options[0], "steps": 2000} and options[1]["league"] is not None
    lines = _lines(again / "progress.jsonl")
    assert lines[0]["iteration"] == 2
    assert lines[0]["env_steps"] >= 2000
    # A restored run is not evaluated again before it trains.
    assert [e["iteration"] for e in _lines(again / "evaluation.jsonl")] == [2]
    # The league goes on with the snapshot the checkpoint held (the untrained policies) and
    # the restored policies (those exported at the checkpoint).
    resumed = RunFolder(again).newest_checkpoint()
    for side in ("pursuer", "evader"):
        saved = checkpoint / "league"
        assert sorted(p.name for p in saved.glob(f"{side}_*")) == [f"{side}_0.npz"]
        kept = resumed / "league"
        for snapshot, policy in [
            (kept / f"{side}_0.npz", saved / f"{side}_0.npz"),
            (kept / f"{side}_1.npz", out / "policies" / f"{side}.npz"),
        ]:
            with np.load(snapshot) as taken, np.load(policy) as expected:
                assert taken.files == expected.files
                for name in taken.files:
                    np.testing.assert_array_equal(taken[name], expected[name])

    # A run without a whole checkpoint is refused in one line before anything starts, by
    # --resume and by its old spelling, --restore.
    capsys.readouterr()
    damaged = resumed / "league" / "pursuer_0.npz"
    damaged.write_bytes(damaged.read_bytes()[:-1])
    why = (
        f"league/pursuer_0.npz has {damaged.stat().st_size} bytes, not {damaged.stat().st_size + 1}"
    )
    step = resumed.relative_to(again)
    third = ["--out", str(tmp_path / "third")]
    for restart, error in [
        (
            ["train", "--resume", str(again)],
            f"--resume: no whole checkpoint in '{again}': {step}: {why}",
        ),
        (
            [*argv, "--restore", str(resumed)],
            f"--restore: '{resumed}' is not a whole checkpoint: {why}",
        ),
    ]:
        with pytest.raises(SystemExit) as exit_info:
            main([*restart, *third])
        assert exit_info.value.code == 2
        assert capsys.readouterr().err.splitlines()[-1] == f"zeb train: error: {error}"
    assert not (tmp_path / "third").exists()


def _lines(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


def test_self_play_learns_against_fixed_baselines(tmp_path):
    """30,000 steps of self-play: the evader escapes the closing pursuer it could not escape.

    Sampling is not bit-reproducible across runs even with a seed. Closing captured the
    untrained evader in 50 of 50 held-out games in every run; the trained one in 17 and 18
    after 20,000 steps and in 16 and 5 after 30,000 (seeds 0, 1; docs/cluster.md has the
    figures from before the learners' rewards were scaled). The pursuer learns more slowly: its
    captures of passive varied too much to test.
    """
    out = tmp_path / "run"
    argv = ["train", "--backend", "ray", "--steps", "30000", "--batch-size", "2000"]
    argv += ["--envs", "32", "--eval-episodes", "50", "--seed", "0", "--out", str(out)]
    assert main(argv) == 0
    evaluations = _lines(out / "evaluation.jsonl")
    assert [e["iteration"] for e in evaluations] == [0, 5, 10, 15]
    untrained, trained = evaluations[0], evaluations[-1]
    assert untrained["captures_by_closing"] == 50
    assert trained["captures_by_closing"] <= 40

    # The exported policies, played by name in a tournament on the same held-out games.
    seed = EVALUATION_SEED_OFFSET
    for pursuer, evader, captures in [
        (str(out / "policies" / "pursuer.npz"), "passive", "captures_vs_passive"),
        ("closing", str(out / "policies" / "evader.npz"), "captures_by_closing"),
    ]:
        pair = run_tournament([pursuer], [evader], 50, seed).pairs[0][0]
        assert pair.summary.captures == trained[captures]


def _rating(evaluation, side, policy="trained"):
    return next(
        r["rating"] for r in evaluation["ratings"] if (r["side"], r["policy"]) == (side, policy)
    )


def test_a_league_learns_to_climb_the_ladders(tmp_path):
    """120,000 steps of a league in the contested scenario: the evader rates higher against
    the scripted ladders than at the start, and closing no longer catches every evader.

    Over five runs (seeds 0 to 4) at about 123,000 steps the evader's rating rose by 5.1, 5.1,
    4.8, 4.6 and 5.1 (95 % intervals about +-0.7), and closing caught the trained evader in 5,
    8, 7, 8 and 8 of 50 games (50 of 50 untrained). The pursuer's rose by 2.0, 2.1, 3.6 and
    2.5 there, but not at all in the fifth (seed 4): too uneven to test. A run takes one to
    two minutes on this 2-core machine.
    """
    out = tmp_path / "run"
    argv = ["train", "--backend", "ray", "--league", "--scenario", "contested"]
    argv += ["--steps", "120000", "--batch-size", "4096", "--envs", "64"]
    argv += ["--eval-episodes", "50", "--seed", "0", "--out", str(out)]
    assert main(argv) == 0
    evaluations = _lines(out / "evaluation.jsonl")
    untrained, trained = evaluations[0], evaluations[-1]
    assert _rating(trained, "evader") >= _rating(untrained, "evader") + 2.0
    assert untrained["captures_by_closing"] == 50
    assert trained["captures_by_closing"] <= 35
    # The ladders' ratings are the scale: the same at every checkpoint.
    scripted = [[r for r in e["ratings"] if r["policy"] != "trained"] for e in evaluations]
    assert all(ratings == scripted[0] for ratings in scripted)
    assert (out / "ratings.png").stat().st_size > 0


@pytest.fixture
def local_ray():
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
    yield
    ray.shutdown()


def test_the_critic_learns_under_the_value_clip(local_ray):
    """The learners' returns are scaled to order 1: the value function's squared error stays
    below RLlib's vf_clip_param, above which the clipped loss has no gradient, and falls as the
    critic learns. In 4 iterations (seed 0) the pursuer's fell from 0.53 to 0.16 and the
    evader's from 0.48 to 0.15; on the game's own rewards both stayed between 640,000 and
    940,000 for 5."""
    config = build_config(num_envs_per_env_runner=32, batch_size=2000, seed=0)
    algo = config.build_algo()
    try:
        results = [algo.train()["learners"] for _ in range(4)]
    finally:
        algo.stop()
    for module in ("pursuer", "evader"):
        losses = [learners[module]["vf_loss_unclipped"] for learners in results]
        assert max(losses) < config.vf_clip_param
        assert losses[-1] < losses[0] / 2


@pytest.mark.parametrize("league", [None, League(snapshots=2)], ids=["self-play", "league"])
def test_training_goes_on_after_a_runner_is_killed(tmp_path, local_ray, league):
    # The league's runners sample ahead: snapshots and weights reach them between fragments.
    config = build_config(
        num_env_runners=2,
        num_envs_per_env_runner=16,
        batch_size=1000,
        league=league,
        sample_ahead=league is not None,
    )
    algo = config.build_algo()
    snapshots = None if league is None else Snapshots(league.snapshots, {}, "game")
    try:
        for _ in range(0 if snapshots is None else 3):
            snapshots.take(algo)
        first = algo.train()["training_iteration"]
        algo.save_to_path(tmp_path / "checkpoint")
        saved = _weights(algo)
        pids = algo.env_runner_group.foreach_env_runner(
            lambda runner: os.getpid(), local_env_runner=False
        )
        os.kill(pids[0], signal.SIGKILL)
        # Training goes on with the other runner while RLlib starts a new one.
        results = [algo.train()]
        while algo.env_runner_group.num_healthy_remote_workers() < 2 and len(results) < 10:
            results.append(algo.train())
        assert algo.env_runner_group.num_healthy_remote_workers() == 2
        iterations = [r["training_iteration"] for r in results]
        assert iterations == list(range(first + 1, first + 1 + len(results)))
        steps = [r["env_runners"]["num_env_steps_sampled_lifetime"] for r in results]
        assert steps == sorted(steps) and steps[0] < steps[-1]
        if snapshots is not None:
            # The new runner gets the league's snapshots too.
            snapshots.send_to_new_runners(algo)
            counts = algo.env_runner_group.foreach_env_runner(
                lambda runner: runner.snapshot_counts(), local_env_runner=False
            )
            assert counts == [{"evader": 2, "pursuer": 2}] * 2
    finally:
        algo.stop()

    restored = config.build_algo()
    try:
        restored.restore_from_path(tmp_path / "checkpoint")
        assert restored.iteration == first
        for side, state in _weights(restored).items():
            for key, value in state.items():
                np.testing.assert_array_equal(value, saved[side][key])
    finally:
        restored.stop()
