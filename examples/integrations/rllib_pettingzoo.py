"""Both sides with PPO in RLlib, through RLlib's own PettingZoo wrapper.

    python examples/integrations/rllib_pettingzoo.py                    # 2 iterations
    python examples/integrations/rllib_pettingzoo.py --iterations 50    # some learning

Needs the ray extra. Each agent has its own PPO module. The game is zero-sum, so RLlib's
``episode_return_mean``, the sum of both agents' returns, is 0 on every iteration: read
each agent's return from ``agent_episode_returns_mean`` instead. The pursuer's returns
reach about -1,400 (the evader's +1,400), and RLlib clips the value function's
squared error at ``vf_clip_param`` (10), where its gradient is 0: unscaled, the critic
learns nothing. Scaled by ``REWARD_SCALE`` the returns are within about ±1.4. zeb's own
self-play trainer (``zeb train --backend ray``) is faster, on batched games.
"""

import argparse

import ray
from pettingzoo.utils import BaseParallelWrapper
from ray.rllib.algorithms.ppo import PPOConfig
from ray.rllib.env.wrappers.pettingzoo_env import ParallelPettingZooEnv
from ray.tune.registry import register_env

import zeb

REWARD_SCALE = 0.001  # the value errors stay within RLlib's vf_clip_param
MODULES = {"red_sat": "pursuer", "blue_sat": "evader"}  # agent: its PPO module

parser = argparse.ArgumentParser(description="Train both sides with RLlib's PPO.")
parser.add_argument("--iterations", type=int, default=2, help="training iterations")
parser.add_argument("--batch-size", type=int, default=2000, help="env steps per iteration")
args = parser.parse_args()


class ScaledRewards(BaseParallelWrapper):
    """The PettingZoo environment with every reward multiplied by ``REWARD_SCALE``."""

    def step(self, actions):
        observations, rewards, terminations, truncations, infos = super().step(actions)
        scaled = {agent: reward * REWARD_SCALE for agent, reward in rewards.items()}
        return observations, scaled, terminations, truncations, infos


register_env("zeb", lambda config: ParallelPettingZooEnv(ScaledRewards(zeb.PursuitEvasionEnv())))
config = (
    PPOConfig()
    .environment("zeb")
    .multi_agent(
        policies=set(MODULES.values()),
        policy_mapping_fn=lambda agent_id, episode, **kwargs: MODULES[agent_id],
    )
    .env_runners(num_env_runners=0)  # sample in this process: one core is enough
    .training(train_batch_size_per_learner=args.batch_size, minibatch_size=500, num_epochs=4)
    .debugging(seed=0)
)

# A small local Ray: one CPU, no dashboard; shut down however the run ends.
ray.init(num_cpus=1, include_dashboard=False)
try:
    algo = config.build_algo()
    for _ in range(args.iterations):
        result = algo.train()
    algo.stop()
finally:
    ray.shutdown()

runners = result["env_runners"]
returns = {agent: r / REWARD_SCALE for agent, r in runners["agent_episode_returns_mean"].items()}
print(f"after {args.iterations} iterations, mean return of the episodes sampled last:")
print(f"  episode_return_mean (both agents' sum): {runners['episode_return_mean']:.3g}")
for agent, module in MODULES.items():
    value_loss = result["learners"][module]["vf_loss_unclipped"]
    print(f"  {module} ({agent}): {returns[agent]:.1f}, value loss {value_loss:.3g}")
