"""PPO in TorchRL on zeb's batched pursuer games, as TorchRL's PPO tutorial builds it.

    python examples/integrations/torchrl_ppo.py                      # 2 batches, 8,192 steps
    python examples/integrations/torchrl_ppo.py --frames 2000000     # some learning

Needs torchrl. ``gymnasium.make_vec`` builds zeb's batched games, stepped in C++; TorchRL's
``GymWrapper`` takes them in the autoreset mode ``DISABLED`` (or ``SAME_STEP``, not
Gymnasium's default ``NEXT_STEP``). The rewards are scaled by ``REWARD_SCALE``, as returns
reach about -1,400; each batch reports its mean reward per step in the game's units.
"""

import argparse

import gymnasium
import torch
from gymnasium.vector import AutoresetMode
from tensordict.nn import NormalParamExtractor, TensorDictModule
from torchrl.collectors import Collector
from torchrl.data import LazyTensorStorage, ReplayBuffer, SamplerWithoutReplacement
from torchrl.envs import GymWrapper, RewardScaling, TransformedEnv
from torchrl.modules import MLP, ProbabilisticActor, TanhNormal, ValueOperator
from torchrl.objectives import ClipPPOLoss
from torchrl.objectives.value import GAE

import zeb  # noqa: F401  (registers zeb/Pursuer-v0 with Gymnasium)

REWARD_SCALE = 0.01

parser = argparse.ArgumentParser(description="Train the pursuer with TorchRL's PPO.")
parser.add_argument("--frames", type=int, default=8192, help="steps in all (default: 8192)")
parser.add_argument("--games", type=int, default=16, help="games at once (default: 16)")
parser.add_argument("--batch", type=int, default=4096, help="steps per batch (default: 4096)")
args = parser.parse_args()
torch.manual_seed(0)

games = gymnasium.make_vec("zeb/Pursuer-v0", args.games, autoreset_mode=AutoresetMode.DISABLED)
env = TransformedEnv(GymWrapper(games), RewardScaling(loc=0.0, scale=REWARD_SCALE))
env.set_seed(0)
observations = env.observation_spec["observation"].shape[-1]
actions = env.action_spec.shape[-1]

actor = ProbabilisticActor(
    TensorDictModule(
        torch.nn.Sequential(
            MLP(in_features=observations, out_features=2 * actions, num_cells=[64, 64]),
            NormalParamExtractor(),  # the mean and a positive spread of each action
        ),
        in_keys=["observation"],
        out_keys=["loc", "scale"],
    ),
    spec=env.action_spec,
    in_keys=["loc", "scale"],
    distribution_class=TanhNormal,  # actions within the space's [-1, 1]
    distribution_kwargs={"low": -1.0, "high": 1.0},
    return_log_prob=True,
)
critic = ValueOperator(MLP(in_features=observations, out_features=1, num_cells=[64, 64]))
advantage = GAE(gamma=0.99, lmbda=0.95, value_network=critic, average_gae=True)
loss = ClipPPOLoss(actor, critic, clip_epsilon=0.2, entropy_coeff=1e-3)
optimizer = torch.optim.Adam(loss.parameters(), lr=3e-4)
collector = Collector(
    env,
    actor,
    frames_per_batch=args.batch,
    total_frames=args.frames,
    auto_register_policy_transforms=True,
)
buffer = ReplayBuffer(
    storage=LazyTensorStorage(args.batch), sampler=SamplerWithoutReplacement(), batch_size=256
)

for index, batch in enumerate(collector, start=1):
    for _ in range(4):  # epochs over the batch
        advantage(batch)
        buffer.extend(batch.reshape(-1))
        for _ in range(args.batch // 256):
            losses = loss(buffer.sample())
            total = losses["loss_objective"] + losses["loss_critic"] + losses["loss_entropy"]
            optimizer.zero_grad()
            total.backward()
            torch.nn.utils.clip_grad_norm_(loss.parameters(), 1.0)
            optimizer.step()
    collector.update_policy_weights_()
    mean_reward = batch["next", "reward"].mean().item() / REWARD_SCALE
    print(f"batch {index}: {batch.numel():,} steps, mean reward per step {mean_reward:.2f}")
collector.shutdown()
