"""Both sides as one shared Stable-Baselines3 PPO policy, through SuperSuit's wrappers.

    python examples/integrations/supersuit_sb3.py                   # 4,096 steps
    python examples/integrations/supersuit_sb3.py --steps 1000000   # some learning

Needs supersuit and the train extra. As SuperSuit's docs show for a PettingZoo game: its
wrappers clip the actions and scale the observations to [0, 1] (from the observation space's
bounds), then turn the two agents of N games into a vector environment of 2N for SB3. One
network plays both sides, so ``agent_indicator_v0`` appends which agent it plays to each
observation. Then the trained policy plays one game as both sides.
"""

import argparse

import supersuit as ss
from stable_baselines3 import PPO

import zeb
from zeb.core.rules import outcome_name


def wrapped_env() -> zeb.PursuitEvasionEnv:
    """The PettingZoo game, its actions clipped and observations scaled and labelled."""
    env = ss.clip_actions_v0(zeb.PursuitEvasionEnv())
    return ss.agent_indicator_v0(ss.normalize_obs_v0(env))


parser = argparse.ArgumentParser(description="Train one policy for both sides with SB3.")
parser.add_argument("--steps", type=int, default=4096, help="training steps (default: 4096)")
parser.add_argument("--games", type=int, default=4, help="games at once (default: 4)")
args = parser.parse_args()

agents = ss.pettingzoo_env_to_vec_env_v1(wrapped_env())
vec_env = ss.concat_vec_envs_v1(agents, args.games, num_cpus=0, base_class="stable_baselines3")
# No seed=: SB3 would call the vector env's seed(), which SuperSuit's lacks.
model = PPO("MlpPolicy", vec_env, n_steps=256, batch_size=256, device="cpu")
model.learn(args.steps)
vec_env.close()

env = wrapped_env()
observations, infos = env.reset(seed=0)
returns = dict.fromkeys(env.agents, 0.0)
while env.agents:
    actions = {
        agent: model.predict(observations[agent], deterministic=True)[0] for agent in env.agents
    }
    observations, rewards, terminations, truncations, infos = env.step(actions)
    for agent, reward in rewards.items():
        returns[agent] += reward
print(f"one game after {args.steps:,} steps: {outcome_name(infos['red_sat']['outcome'])}")
for agent, episode_return in returns.items():
    print(f"  {agent}: return {episode_return:.1f}")
