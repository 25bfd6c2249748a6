"""zeb driven by clients we did not write, as their own docs write it (docs/integrations.md).

Each example of examples/integrations runs as a user runs it, at a small size, and the clients'
wrappers see what they need: infos they can batch, finite observation bounds. A test skips
where its client is not installed (CI installs them with the integrations extra); RLlib's
example starts Ray, so tests/cluster runs it.
"""

from __future__ import annotations

import math
import re
import subprocess
import sys
from pathlib import Path

import gymnasium
import numpy as np
import pytest

import zeb
from zeb.core.rules import OUTCOMES, outcome_name

EXAMPLES = Path(__file__).resolve().parent.parent / "examples" / "integrations"
_NUMBER = re.compile(r"-?\d[\d,]*\.?\d*(?:e-?\d+)?|nan|inf")


@pytest.mark.parametrize(
    ("example", "args", "clients"),
    [
        ("torchrl_envs.py", ["--games", "2", "--steps", "20"], ["torchrl"]),
        ("torchrl_ppo.py", ["--frames", "2048", "--batch", "1024", "--games", "4"], ["torchrl"]),
        (
            "cleanrl_ppo_continuous.py",
            ["--total-timesteps", "1024", "--num-steps", "512", "--num-minibatches", "4"],
            ["torch"],
        ),
        ("tianshou_ppo.py", ["--epoch-steps", "1024", "--games", "2"], ["tianshou"]),
    ],
)
def test_example_runs_as_written_and_reports_finite_figures(tmp_path, example, args, clients):
    for client in clients:
        pytest.importorskip(client)
    command = [sys.executable, str(EXAMPLES / example), *args]
    done = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-4000:]
    figures = [float(n.replace(",", "")) for n in _NUMBER.findall(done.stdout)]
    assert figures and all(math.isfinite(figure) for figure in figures), done.stdout


def test_supersuit_example_plays_a_zero_sum_game(tmp_path):
    pytest.importorskip("supersuit")
    pytest.importorskip("stable_baselines3")
    command = [sys.executable, str(EXAMPLES / "supersuit_sb3.py"), "--steps", "1024"]
    done = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-4000:]
    outcome = re.search(r"steps: (\w+)", done.stdout).group(1)
    returns = [float(r) for r in re.findall(r"return (-?[\d.]+)", done.stdout)]
    assert outcome in OUTCOMES
    assert len(returns) == 2 and returns[0] == pytest.approx(-returns[1], abs=0.11)


def test_torchrl_plays_the_pettingzoo_game_to_its_end():
    """TorchRL stacks each agent's infos into tensors: they must be numbers, on every step."""
    pytest.importorskip("torchrl")
    from torchrl.envs import PettingZooWrapper

    env = PettingZooWrapper(zeb.PursuitEvasionEnv({"capture_distance": 5.0}))
    env.set_seed(42)
    rollout = env.rollout(400)  # stops at the episode's end
    pursuer, evader = rollout["next", "red_sat"], rollout["next", "blue_sat"]
    assert rollout["next", "done"][-1].all() and not rollout["next", "done"][:-1].any()
    assert pursuer["reward"].sum() == pytest.approx(-evader["reward"].sum().item(), rel=1e-6)
    codes = pursuer["info", "outcome"].squeeze(-1).long().tolist()
    assert codes[:-1] == [0] * (len(codes) - 1)
    assert outcome_name(codes[-1]) in OUTCOMES


def _scaled_by_supersuit():
    supersuit = pytest.importorskip("supersuit")
    env = supersuit.normalize_obs_v0(zeb.PursuitEvasionEnv())
    observations, _ = env.reset(seed=0)
    rows = list(observations.values())
    while env.agents:  # one episode at random
        actions = {agent: env.action_space(agent).sample() for agent in env.agents}
        rows += list(env.step(actions)[0].values())
    return np.array(rows)


def _scaled_by_gymnasium():
    env = gymnasium.wrappers.RescaleObservation(
        gymnasium.make("zeb/Pursuer-v0"), np.float32(0), np.float32(1)
    )
    env.action_space.seed(0)
    rows, ended = [env.reset(seed=0)[0]], False
    while not ended:  # one episode at random
        observation, _, terminated, truncated, _ = env.step(env.action_space.sample())
        rows.append(observation)
        ended = terminated or truncated
    return np.array(rows)


@pytest.mark.parametrize("scaled", [_scaled_by_supersuit, _scaled_by_gymnasium])
def test_clients_scale_the_observations_into_0_1_from_the_bounds(scaled):
    rows = scaled()
    assert np.isfinite(rows).all()
    assert rows.min() >= 0.0 and rows.max() <= 1.0
