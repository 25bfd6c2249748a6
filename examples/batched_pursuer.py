"""Step 1024 pursuer games at once in C++ as one Gymnasium vector environment."""

import numpy as np

import zeb


def passive_evader(observations):
    return np.zeros((len(observations), 3))  # raw delta-v, km/s, one row per game


env = zeb.PursuerVectorEnv(1024, evader=passive_evader)
observations, infos = env.reset(seed=0)  # (1024, 12) float32, normalised
for _ in range(360):  # one default episode: 3600 s in steps of 10 s
    actions = env.action_space.sample()  # your agent here: (1024, 3) in [-1, 1]
    observations, rewards, terminations, truncations, infos = env.step(actions)
print(f"mean reward of the last step {rewards.mean():.3f}")
