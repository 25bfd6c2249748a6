"""The RLlib vector env seeds its games as every vector env of zeb does (game i of seed s plays
random_seed s + i), its observations, of either kind, are the PettingZoo env's, and its runner
plays the scenario and settings of its env_config."""

from __future__ import annotations

import numpy as np
import pytest

pytest.importorskip("ray.rllib")

from zeb import PursuitEvasionEnv  # noqa: E402
from zeb.core.game_spec import GameSpec  # noqa: E402
from zeb.core.observations import OBSERVATIONS  # noqa: E402
from zeb.core.sides import AGENTS  # noqa: E402
from zeb.train.ray.env import RLlibLoopEnvRunner, SelfPlayVectorEnv  # noqa: E402
from zeb.train.ray.trainer import build_config  # noqa: E402


@pytest.mark.parametrize("observation", OBSERVATIONS)
def test_game_i_of_seed_s_is_the_single_game_of_seed_s_plus_i(observation):
    env = SelfPlayVectorEnv(3, {"capture_distance": 3.0}, observation=observation)
    observations, _ = env.reset(seed=40)
    assert env.batch.seed == 40
    for game in range(3):
        single_env = PursuitEvasionEnv({"capture_distance": 3.0}, observation=observation)
        single, _ = single_env.reset(seed=40 + game)
        for agent in AGENTS:
            assert np.array_equal(observations[game][agent], single[agent])


def test_the_runners_games_play_the_scenario_of_env_config_under_its_settings():
    config = build_config(
        GameSpec("contested", {"capture_distance": 3.0}), num_envs_per_env_runner=2
    )
    games = RLlibLoopEnvRunner(config=config).env.batch.settings
    assert games.get_float("dv_init_red") == pytest.approx(0.21)
    assert games.get_float("capture_distance") == 3.0
