"""RLlib sampling throughput (environment steps per second) of the two-player game, in one run.

Three setups, each after a warm-up sample: the batched runner of zeb.train.ray.env with 1 and with 2
environment runners (64 games each), and RLlib's stock multi-agent runner stepping its
PettingZoo wrapper over zeb.PursuitEvasionEnv (1 runner, 64 environments). Needs the zeb[ray]
extra; Ray listens on every interface, so run it in a private network namespace:

    unshare -n sh -c 'ip link set lo up && python benchmarks/bench_rllib_sampling.py'
"""

from __future__ import annotations

import time

import ray
from ray.rllib.algorithms.ppo import PPOConfig
from ray.rllib.env.wrappers.pettingzoo_env import ParallelPettingZooEnv
from ray.tune.registry import register_env

from zeb import PursuitEvasionEnv
from zeb.train.ray.env import policy_for_agent
from zeb.train.ray.trainer import build_config

ENVS_PER_RUNNER = 64
STEPS_PER_RUNNER = 4096


def steps_per_second(config: PPOConfig) -> float:
    algo = config.build_algo()
    try:
        runners = algo.env_runner_group

        def sample(runner):
            return sum(
                episode.env_steps() for episode in runner.sample(num_timesteps=STEPS_PER_RUNNER)
            )

        runners.foreach_env_runner(sample, local_env_runner=False)  # warm-up
        start = time.perf_counter()
        steps = sum(runners.foreach_env_runner(sample, local_env_runner=False))
        return steps / (time.perf_counter() - start)
    finally:
        algo.stop()


def pettingzoo_config() -> PPOConfig:
    register_env("zeb_pettingzoo", lambda config: ParallelPettingZooEnv(PursuitEvasionEnv()))
    config = build_config(num_env_runners=1, num_envs_per_env_runner=ENVS_PER_RUNNER)
    return (
        config.environment("zeb_pettingzoo", env_config={})
        .env_runners(env_runner_cls=None)
        .multi_agent(policy_mapping_fn=policy_for_agent)
    )


def main() -> None:
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
    try:
        rows = [
            (f"zeb batched runner, {k} runner(s)", build_config(num_env_runners=k)) for k in (1, 2)
        ]
        rows.append(
            ("RLlib PettingZoo wrapper over PursuitEvasionEnv, 1 runner", pettingzoo_config())
        )
        for name, config in rows:
            print(f"{name:60s} {steps_per_second(config):10.0f} env steps/s", flush=True)
    finally:
        ray.shutdown()


if __name__ == "__main__":
    main()
