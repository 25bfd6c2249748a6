"""PPO in Tianshou on the pursuer's game, as Tianshou's continuous-control examples build it.

    python examples/integrations/tianshou_ppo.py                    # one epoch of 4,096 steps
    python examples/integrations/tianshou_ppo.py --epochs 100       # some learning

Needs the tianshou extra (Tianshou 2.1).
Tianshou steps its own vector environment of single games (``DummyVectorEnv`` here), so it
does not use zeb's batched games. Its return scaling keeps the value targets small, as the
pursuer's returns reach about -1,400.
"""

import argparse

import gymnasium as gym
import numpy as np
import torch
from tianshou.algorithm import PPO
from tianshou.algorithm.modelfree.reinforce import ProbabilisticActorPolicy
from tianshou.algorithm.optim import AdamOptimizerFactory
from tianshou.data import Collector, CollectStats, VectorReplayBuffer
from tianshou.env import DummyVectorEnv
from tianshou.trainer import OnPolicyTrainerParams
from tianshou.utils.net.common import Net
from tianshou.utils.net.continuous import ContinuousActorProbabilistic, ContinuousCritic
from torch.distributions import Independent, Normal

import zeb  # noqa: F401  (registers zeb/Pursuer-v0 with Gymnasium)

parser = argparse.ArgumentParser(description="Train the pursuer with Tianshou's PPO.")
parser.add_argument("--epochs", type=int, default=1, help="epochs (default: 1)")
parser.add_argument("--epoch-steps", type=int, default=4096, help="steps per epoch")
parser.add_argument("--games", type=int, default=4, help="games at once (default: 4)")
args = parser.parse_args()
torch.manual_seed(0)


def games(count: int, seed: int) -> DummyVectorEnv:
    envs = DummyVectorEnv([lambda: gym.make("zeb/Pursuer-v0") for _ in range(count)])
    envs.seed(seed)
    return envs


def gaussian(loc_scale: tuple[torch.Tensor, torch.Tensor]) -> Independent:
    return Independent(Normal(*loc_scale), 1)


space = gym.make("zeb/Pursuer-v0")
observations, actions = space.observation_space.shape, space.action_space.shape
actor = ContinuousActorProbabilistic(
    preprocess_net=Net(state_shape=observations, hidden_sizes=[64, 64], activation=torch.nn.Tanh),
    action_shape=actions,
    unbounded=True,
)
critic = ContinuousCritic(
    preprocess_net=Net(state_shape=observations, hidden_sizes=[64, 64], activation=torch.nn.Tanh)
)
policy = ProbabilisticActorPolicy(
    actor=actor,
    dist_fn=gaussian,
    action_scaling=False,  # the pursuer's actions are in [-1, 1] already
    action_bound_method="clip",
    action_space=space.action_space,
)
algorithm = PPO(
    policy=policy, critic=critic, optim=AdamOptimizerFactory(lr=3e-4), return_scaling=True
)
training = Collector[CollectStats](
    algorithm, games(args.games, 0), VectorReplayBuffer(2048, args.games), exploration_noise=True
)
testing = Collector[CollectStats](algorithm, games(2, 1_000))
algorithm.run_training(
    OnPolicyTrainerParams(
        training_collector=training,
        test_collector=testing,
        max_epochs=args.epochs,
        epoch_num_steps=args.epoch_steps,
        collection_step_num_env_steps=1024,
        update_step_num_repetitions=4,
        batch_size=256,
        test_step_num_episodes=2,
        show_progress=False,
    )
)
testing.reset()
returns = testing.collect(n_episode=4).returns
print(f"after {args.epochs} epochs: mean return of 4 test games {np.mean(returns):.1f}")
