"""Play one episode of the PettingZoo environment with both agents acting at random."""

import zeb

env = zeb.PursuitEvasionEnv({"capture_distance": 5.0})
observations, infos = env.reset(seed=42)
while env.agents:  # empty once the episode has ended
    actions = {agent: env.action_space(agent).sample() for agent in env.agents}
    observations, rewards, terminations, truncations, infos = env.step(actions)
print(infos["red_sat"])
