"""End-to-end training throughput of the Ray trainer against the SB3 trainer's, in one run.

The Ray trainer's ``algo.train()`` (both sides, one bulk runner of 64 games and the learner in
this process with one torch thread, as zeb.train.ray.trainer runs it) at a few batch and
minibatch sizes, with the runner sampling in turn with the learner (the trainer's default)
and sampling ahead (--sample-ahead), and SB3's PPO over zeb's BatchVecEnv (one side, the SB3
trainer's settings; see bench_training.py). Prints environment steps per second of training
and each Ray figure as a ratio to SB3's. Needs the zeb[ray] and zeb[train] extras; Ray listens
on every interface, so run it in a private network namespace:

    unshare -n sh -c 'ip link set lo up && python benchmarks/bench_rllib_training.py'
"""

from __future__ import annotations

import time

import ray
import torch
from bench_training import PPO_SETTINGS
from stable_baselines3 import PPO

from zeb.train.defaults import ENVS
from zeb.train.ray.trainer import LEARNER_THREADS, build_config
from zeb.train.sb3 import BatchVecEnv

ITERATIONS = 8  # timed, after one warm-up iteration
BATCHES = [(4096, 512), (8192, 1024), (16384, 4096)]  # (train batch, minibatch) env steps


def ray_steps_per_second(batch: int, minibatch: int, sample_ahead: bool) -> float:
    config = build_config(num_env_runners=1, batch_size=batch, sample_ahead=sample_ahead)
    config = config.training(minibatch_size=minibatch)
    algo = config.build_algo()
    try:
        before = _sampled(algo.train())  # warm-up
        start = time.perf_counter()
        for _ in range(ITERATIONS):
            result = algo.train()
        return (_sampled(result) - before) / (time.perf_counter() - start)
    finally:
        algo.stop()


def _sampled(result: dict) -> int:
    return result["env_runners"]["num_env_steps_sampled_lifetime"]


def sb3_steps_per_second() -> float:
    env = BatchVecEnv(ENVS)
    model = PPO("MlpPolicy", env, seed=0, device="cpu", **PPO_SETTINGS)
    rollout = env.num_envs * PPO_SETTINGS["n_steps"]
    model.learn(rollout)  # warm-up rollout and update
    start = time.perf_counter()
    model.learn(ITERATIONS * rollout, reset_num_timesteps=False)
    return ITERATIONS * rollout / (time.perf_counter() - start)


def main() -> None:
    torch.set_num_threads(LEARNER_THREADS)
    sb3 = sb3_steps_per_second()
    print(f"{'SB3 trainer (one side), BatchVecEnv':45s} {sb3:9.0f} env steps/s", flush=True)
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
    try:
        for sample_ahead in (False, True):
            for batch, minibatch in BATCHES:
                rate = ray_steps_per_second(batch, minibatch, sample_ahead)
                name = f"Ray trainer, {'sampling ahead' if sample_ahead else 'in turn'}, "
                name += f"batch {batch}/{minibatch}"
                print(f"{name:55s} {rate:9.0f} env steps/s  {rate / sb3:.2f}x SB3", flush=True)
    finally:
        ray.shutdown()


if __name__ == "__main__":
    main()
