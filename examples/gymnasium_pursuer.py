"""Play one episode of the Gymnasium pursuer environment against a fleeing evader."""

import gymnasium as gym

import zeb  # registers zeb/Pursuer-v0

env = gym.make("zeb/Pursuer-v0", evader=zeb.policies.FleeEvader(0.01))
observation, info = env.reset(seed=0)
episode_return, done = 0.0, False
while not done:
    action = env.action_space.sample()  # your agent here: 3 numbers in [-1, 1]
    observation, reward, terminated, truncated, info = env.step(action)
    episode_return += reward
    done = terminated or truncated
print(f"return {episode_return:.2f}, {info}")
