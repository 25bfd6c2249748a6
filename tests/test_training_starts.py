"""Where PPO starts (zeb train --init): a saved policy's weights, or a clone of another policy."""

from __future__ import annotations

import numpy as np
import pytest

pytest.importorskip("stable_baselines3")
pytest.importorskip("torch")

from stable_baselines3 import PPO  # noqa: E402

from zeb.cli import main  # noqa: E402
from zeb.core.observations import OBSERVATIONS  # noqa: E402
from zeb.core.sides import PURSUER  # noqa: E402
from zeb.evaluation.baselines import evaluate_policy  # noqa: E402
from zeb.policies import make_policy  # noqa: E402
from zeb.policies.trained import shipped_policy_path  # noqa: E402
from zeb.train.sb3 import BatchVecEnv  # noqa: E402
from zeb.train.sb3.cloning import CLONE_LOG_STD, clone_policy, load_initial_weights  # noqa: E402
from zeb.train.sb3.trainer import load_config, save_sb3_policy  # noqa: E402

SHORT_RUN = {"terminal_time": 300}
SHIPPED_PURSUER = str(shipped_policy_path(PURSUER, suffix=".zip"))
SEEN = make_policy(SHIPPED_PURSUER, PURSUER).observation  # what the shipped pursuer sees
OTHER = next(kind for kind in OBSERVATIONS if kind != SEEN)


def _model(observation: str = "game", side: str = "pursuer") -> PPO:
    env = BatchVecEnv(16, side, None, SHORT_RUN, observation=observation)
    return PPO("MlpPolicy", env, seed=0, device="cpu", n_steps=32, batch_size=128)


def _captures_of_passive(model: PPO, path) -> int:
    save_sb3_policy(model, path, PURSUER)
    return _saved_captures_of_passive(path)


def _saved_captures_of_passive(path) -> int:
    """Captures of the passive evader in 64 held-out games by the saved policy at ``path``."""
    policy = make_policy(str(path), PURSUER, SHORT_RUN)
    summary = evaluate_policy(policy, PURSUER, ["passive"], episodes=64, seed=0, game=SHORT_RUN)
    return summary["passive"].captures


def test_a_clone_of_closing_captures_where_the_fresh_network_never_does(tmp_path):
    """8,000 steps of closing's games (under a second) teach the network to fly it: on held-out
    games it captures the passive evader in 64 of 64 at seeds 0 and 1, the fresh one in none."""
    fresh = _model()
    assert _captures_of_passive(fresh, tmp_path / "fresh.zip") == 0
    cloned = _model()
    report = clone_policy(cloned, "closing", 8000, seed=0)
    assert report.expert == "closing" and report.expert_capture_rate > 0.9
    assert 0 < report.samples <= 8000 and report.action_rms_error < 0.3
    assert cloned.policy.log_std.detach().numpy() == pytest.approx([CLONE_LOG_STD] * 3)
    assert _captures_of_passive(cloned, tmp_path / "cloned.zip") >= 60


def test_cloning_leaves_ppo_the_games_it_would_have_played():
    plain, cloned = _model(), _model()
    clone_policy(cloned, "closing", 1000, seed=0)
    np.testing.assert_array_equal(plain.get_env().reset(), cloned.get_env().reset())


def test_a_saved_start_plays_exactly_as_the_saved_policy():
    model = _model(SEEN)
    load_initial_weights(model, SHIPPED_PURSUER, "pursuer", SEEN)
    observations = model.get_env().reset()
    saved = make_policy(SHIPPED_PURSUER, PURSUER, SHORT_RUN)
    actions, _ = model.predict(observations, deterministic=True)
    env = model.get_env()
    np.testing.assert_allclose(
        actions * env.action_factor, saved(env.raw_observations()), rtol=1e-5, atol=1e-9
    )


@pytest.mark.parametrize(
    ("side", "observation", "path", "message"),
    [
        ("pursuer", OTHER, SHIPPED_PURSUER, f"sees the {SEEN!r} observation, not {OTHER!r}"),
        ("evader", SEEN, SHIPPED_PURSUER, "flies the pursuer, not the evader"),
    ],
)
def test_a_saved_start_of_another_kind_is_refused(side, observation, path, message):
    model = _model(observation, side)
    with pytest.raises(ValueError) as error:
        load_initial_weights(model, path, side, observation)
    assert str(error.value) == f"--init: {path!r} {message}"


def test_a_run_of_no_steps_keeps_its_cloned_start(tmp_path, capsys):
    out = tmp_path / "run"
    argv = ["train", "--init", "closing", "--steps", "0", "--envs", "16", "--out", str(out)]
    options = ["--clone-steps", "8000", "--set", "terminal_time=300", "--eval-episodes", "1"]
    assert main([*argv, *options]) == 0
    config = load_config(out)
    assert (config.init, config.clone_steps, config.planned_steps) == ("closing", 8000, 0)
    assert "zeb train: cloned closing from " in capsys.readouterr().err
    assert _saved_captures_of_passive(out / "policies" / "pursuer.zip") >= 60


EVADERS = "(choose from passive, random, flee, dodge, dodge_tuned)"


@pytest.mark.parametrize(
    ("options", "message"),
    [
        (
            ["--side", "evader", "--init", "closing"],
            f"--init: unknown evader policy 'closing' {EVADERS}",
        ),
        (["--opponent", "closing"], f"--opponent: unknown evader policy 'closing' {EVADERS}"),
        (
            ["--init", SHIPPED_PURSUER, "--clone-steps", "1000"],
            "--clone-steps and --clone-epochs go with --init NAME, a policy to clone",
        ),
        (
            ["--clone-epochs", "3"],
            "--clone-steps and --clone-epochs go with --init NAME, a policy to clone",
        ),
    ],
)
def test_a_start_or_opponent_of_the_wrong_side_is_one_line(tmp_path, capsys, options, message):
    out = tmp_path / "run"
    with pytest.raises(SystemExit) as exit_info:
        main(["train", "--out", str(out), *options])
    assert exit_info.value.code == 2
    assert capsys.readouterr().err.splitlines()[-1] == f"zeb train: error: {message}"
    assert not out.exists()


def test_the_evader_side_is_checked_too():
    with pytest.raises(ValueError, match="unknown evader policy 'intercept'"):
        clone_policy(_model(side="evader"), "intercept", 1000, seed=0)


def test_a_clone_is_fitted_to_what_the_game_applied_within_the_fuel_left():
    from zeb.train.sb3.cloning import _expert_games

    # 0.004 km/s of fuel: less than half of one full impulse of 0.01 km/s.
    env = BatchVecEnv(8, "pursuer", None, {**SHORT_RUN, "dv_init_red": 0.004})
    _, actions, _, _ = _expert_games(env, "closing", 8 * 60, 0, 0.99)
    lengths = np.linalg.norm(actions, axis=1) * env.action_factor
    assert lengths.max() > 0.0
    assert lengths.max() <= 0.004 + 1e-9  # never more than the budget, though closing asks more
