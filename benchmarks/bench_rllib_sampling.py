"""RLlib sampling throughput (environment steps per second) of the two-player game, in one run.

Each setup samples after a warm-up sample, remote runners only: zeb's bulk runner (the trainer's,
zeb.train.ray.bulk_runner) with 64 and 256 games and with two runners of 256; RLlib's own
multi-agent sampling loop over the same batched games (zeb.train.ray.env.RLlibLoopEnvRunner) with
64 and 256; and RLlib's stock runner stepping its PettingZoo wrapper over
zeb.PursuitEvasionEnv (64 environments). Prints each figure and the ratios. Needs the zeb[ray]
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
from zeb.train.ray.env import RLlibLoopEnvRunner, policy_for_agent
from zeb.train.ray.trainer import build_config

STEPS_PER_GAME = 64  # in each timed sample() of a runner
SAMPLES = 3


def steps_per_second(config: PPOConfig) -> float:
    algo = config.build_algo()
    try:
        runners = algo.env_runner_group
        steps = STEPS_PER_GAME * config.num_envs_per_env_runner

        def sample(runner):
            return sum(episode.env_steps() for episode in runner.sample(num_timesteps=steps))

        runners.foreach_env_runner(sample, local_env_runner=False)  # warm-up
        start = time.perf_counter()
        sampled = sum(
            sum(runners.foreach_env_runner(sample, local_env_runner=False)) for _ in range(SAMPLES)
        )
        return sampled / (time.perf_counter() - start)
    finally:
        algo.stop()


def bulk(games: int, runners: int = 1) -> PPOConfig:
    return build_config(num_env_runners=runners, num_envs_per_env_runner=games)


def rllib_loop(games: int) -> PPOConfig:
    return bulk(games).env_runners(env_runner_cls=RLlibLoopEnvRunner)


def pettingzoo(games: int) -> PPOConfig:
    register_env("zeb_pettingzoo", lambda config: ParallelPettingZooEnv(PursuitEvasionEnv()))
    return (
        bulk(games)
        .environment("zeb_pettingzoo", env_config={})
        .env_runners(env_runner_cls=None)
        .multi_agent(policy_mapping_fn=policy_for_agent)
    )


def main() -> None:
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
    try:
        rows = {
            "bulk runner, 64 games": bulk(64),
            "bulk runner, 256 games": bulk(256),
            "bulk runner, 2 runners x 256 games (all runners)": bulk(256, runners=2),
            "RLlib's loop over the batched games, 64": rllib_loop(64),
            "RLlib's loop over the batched games, 256": rllib_loop(256),
            "RLlib's PettingZoo wrapper over PursuitEvasionEnv, 64": pettingzoo(64),
        }
        rates = {}
        for name, config in rows.items():
            rates[name] = steps_per_second(config)
            print(f"{name:55s} {rates[name]:10.0f} env steps/s", flush=True)
        names = list(rows)
        for games, loop in ((64, names[3]), (256, names[4])):
            ratio = rates[f"bulk runner, {games} games"] / rates[loop]
            print(f"bulk / RLlib's loop, {games} games: {ratio:.1f}x")
        print(f"two bulk runners / one (256 games each): {rates[names[2]] / rates[names[1]]:.2f}x")
    finally:
        ray.shutdown()


if __name__ == "__main__":
    main()
