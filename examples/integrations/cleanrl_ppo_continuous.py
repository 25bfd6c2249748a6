"""PPO for continuous actions in one file, in the style of CleanRL's ppo_continuous_action.py.

    python examples/integrations/cleanrl_ppo_continuous.py                             # 4,096 steps
    python examples/integrations/cleanrl_ppo_continuous.py --total-timesteps 1000000

Needs the train extra (PyTorch). The pursuer learns against the passive evader, through the
same Gymnasium wrappers as CleanRL's script, written for today's Gymnasium: the environment
comes from ``gym.make("zeb/Pursuer-v0")`` once zeb is imported, ``TransformObservation`` is
given the space of what it returns, and the vector environment resets an ended game in the
same step, leaving the ended episode's statistics in ``infos["final_info"]``.
docs/integrations.md lists the edits that CleanRL's own script needs.
"""

from __future__ import annotations

import argparse
import time

import gymnasium as gym
import numpy as np
import torch
from torch import nn
from torch.distributions.normal import Normal

import zeb  # noqa: F401  (registers zeb/Pursuer-v0 and the other ids with Gymnasium)


def make_env(env_id: str, gamma: float):
    def thunk() -> gym.Env:
        env = gym.make(env_id)
        env = gym.wrappers.RecordEpisodeStatistics(env)
        env = gym.wrappers.ClipAction(env)
        env = gym.wrappers.NormalizeObservation(env)
        clipped = gym.spaces.Box(-10, 10, env.observation_space.shape, np.float32)
        env = gym.wrappers.TransformObservation(env, lambda obs: np.clip(obs, -10, 10), clipped)
        env = gym.wrappers.NormalizeReward(env, gamma=gamma)
        return gym.wrappers.TransformReward(env, lambda reward: np.clip(reward, -10, 10))

    return thunk


def layer(inputs: int, outputs: int, gain: float = np.sqrt(2)) -> nn.Linear:
    linear = nn.Linear(inputs, outputs)
    nn.init.orthogonal_(linear.weight, gain)
    nn.init.zeros_(linear.bias)
    return linear


class Agent(nn.Module):
    """A Gaussian policy with a learned, state-independent spread, and a separate critic."""

    def __init__(self, observations: int, actions: int) -> None:
        super().__init__()
        self.critic = nn.Sequential(
            layer(observations, 64), nn.Tanh(), layer(64, 64), nn.Tanh(), layer(64, 1, 1.0)
        )
        self.actor_mean = nn.Sequential(
            layer(observations, 64), nn.Tanh(), layer(64, 64), nn.Tanh(), layer(64, actions, 0.01)
        )
        self.actor_logstd = nn.Parameter(torch.zeros(1, actions))

    def value(self, obs: torch.Tensor) -> torch.Tensor:
        return self.critic(obs).squeeze(-1)

    def act(self, obs: torch.Tensor, action: torch.Tensor | None = None):
        """An action (sampled unless given), its log-probability, the entropy and the value."""
        mean = self.actor_mean(obs)
        dist = Normal(mean, self.actor_logstd.expand_as(mean).exp())
        if action is None:
            action = dist.sample()
        return action, dist.log_prob(action).sum(1), dist.entropy().sum(1), self.value(obs)


parser = argparse.ArgumentParser(description="CleanRL-style PPO on zeb's pursuer.")
parser.add_argument("--env-id", default="zeb/Pursuer-v0")
parser.add_argument("--total-timesteps", type=int, default=4096)
parser.add_argument("--num-envs", type=int, default=1)
parser.add_argument("--num-steps", type=int, default=2048, help="steps per game per rollout")
parser.add_argument("--seed", type=int, default=1)
parser.add_argument("--learning-rate", type=float, default=3e-4)
parser.add_argument("--gamma", type=float, default=0.99)
parser.add_argument("--gae-lambda", type=float, default=0.95)
parser.add_argument("--num-minibatches", type=int, default=32)
parser.add_argument("--update-epochs", type=int, default=10)
parser.add_argument("--clip-coef", type=float, default=0.2)
parser.add_argument("--vf-coef", type=float, default=0.5)
parser.add_argument("--max-grad-norm", type=float, default=0.5)
args = parser.parse_args()
batch_size = args.num_envs * args.num_steps
minibatch_size = batch_size // args.num_minibatches
iterations = args.total_timesteps // batch_size

torch.manual_seed(args.seed)
rng = np.random.default_rng(args.seed)
envs = gym.vector.SyncVectorEnv(
    [make_env(args.env_id, args.gamma) for _ in range(args.num_envs)],
    autoreset_mode=gym.vector.AutoresetMode.SAME_STEP,
)
obs_shape, action_shape = envs.single_observation_space.shape, envs.single_action_space.shape
agent = Agent(int(np.prod(obs_shape)), int(np.prod(action_shape)))
optimizer = torch.optim.Adam(agent.parameters(), lr=args.learning_rate, eps=1e-5)

steps = (args.num_steps, args.num_envs)
obs = torch.zeros(steps + obs_shape)
actions = torch.zeros(steps + action_shape)
logprobs, rewards, dones, values = (torch.zeros(steps) for _ in range(4))

global_step, start = 0, time.time()
next_obs = torch.tensor(envs.reset(seed=args.seed)[0])
next_done = torch.zeros(args.num_envs)
for iteration in range(1, iterations + 1):
    optimizer.param_groups[0]["lr"] = (1 - (iteration - 1) / iterations) * args.learning_rate
    episode_returns = []
    for step in range(args.num_steps):
        global_step += args.num_envs
        obs[step], dones[step] = next_obs, next_done
        with torch.no_grad():
            action, logprob, _, value = agent.act(next_obs)
        actions[step], logprobs[step], values[step] = action, logprob, value
        next_obs, reward, terminations, truncations, infos = envs.step(action.numpy())
        rewards[step] = torch.tensor(reward, dtype=torch.float32)
        next_obs = torch.tensor(next_obs)
        next_done = torch.tensor(np.logical_or(terminations, truncations), dtype=torch.float32)
        if "final_info" in infos:  # the games that ended in this step, already reset
            ended = infos["final_info"]["_episode"]
            episode_returns.extend(infos["final_info"]["episode"]["r"][ended])

    # Generalised advantage estimation, backwards through the rollout.
    with torch.no_grad():
        advantages = torch.zeros_like(rewards)
        last_advantage, next_value = 0.0, agent.value(next_obs)
        for t in reversed(range(args.num_steps)):
            live = 1.0 - (next_done if t == args.num_steps - 1 else dones[t + 1])
            following = next_value if t == args.num_steps - 1 else values[t + 1]
            delta = rewards[t] + args.gamma * following * live - values[t]
            last_advantage = delta + args.gamma * args.gae_lambda * live * last_advantage
            advantages[t] = last_advantage
        returns = advantages + values

    b_obs, b_actions = obs.reshape((-1,) + obs_shape), actions.reshape((-1,) + action_shape)
    b_logprobs, b_advantages = logprobs.reshape(-1), advantages.reshape(-1)
    b_returns, b_values = returns.reshape(-1), values.reshape(-1)
    for _ in range(args.update_epochs):
        order = rng.permutation(batch_size)
        for first in range(0, batch_size, minibatch_size):
            mb = order[first : first + minibatch_size]
            _, new_logprob, entropy, new_value = agent.act(b_obs[mb], b_actions[mb])
            ratio = (new_logprob - b_logprobs[mb]).exp()
            mb_advantages = b_advantages[mb]
            mb_advantages = (mb_advantages - mb_advantages.mean()) / (mb_advantages.std() + 1e-8)
            clipped_ratio = ratio.clamp(1 - args.clip_coef, 1 + args.clip_coef)
            pg_loss = torch.max(-mb_advantages * ratio, -mb_advantages * clipped_ratio).mean()
            # The value's loss, clipped around the rollout's values as PPO's paper does.
            v_clipped = b_values[mb] + (new_value - b_values[mb]).clamp(
                -args.clip_coef, args.clip_coef
            )
            errors = torch.max((new_value - b_returns[mb]) ** 2, (v_clipped - b_returns[mb]) ** 2)
            v_loss = 0.5 * errors.mean()
            optimizer.zero_grad()
            (pg_loss + args.vf_coef * v_loss).backward()
            nn.utils.clip_grad_norm_(agent.parameters(), args.max_grad_norm)
            optimizer.step()

    mean_return = f"{np.mean(episode_returns):.1f}" if episode_returns else "no episode ended"
    print(
        f"iteration {iteration}: step {global_step}, mean episodic return {mean_return}, "
        f"SPS {int(global_step / (time.time() - start))}"
    )
envs.close()
