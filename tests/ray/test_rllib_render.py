"""RLlib's own PettingZoo wrapper renders zeb's env: its render() passes its render_mode (None
unless set) to the env's render(). Starts no Ray."""

from __future__ import annotations

import numpy as np
import pytest

pytest.importorskip("ray.rllib")

from ray.rllib.env.wrappers.pettingzoo_env import ParallelPettingZooEnv  # noqa: E402

import zeb  # noqa: E402


def test_rllibs_parallel_pettingzoo_wrapper_renders_the_env() -> None:
    env = zeb.PursuitEvasionEnv(render_mode="rgb_array")
    wrapped = ParallelPettingZooEnv(env)
    wrapped.reset(seed=4)
    wrapped.step({agent: np.zeros(3, dtype=np.float32) for agent in env.possible_agents})
    frame = wrapped.render()
    assert frame.tobytes() == env.render().tobytes()
    assert frame.shape == (480, 480, 3) and frame.dtype == np.uint8
