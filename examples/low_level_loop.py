"""The training loop on the low-level game, _zeb_py, with nothing around it."""

import numpy as np

import _zeb_py

game = _zeb_py.ZEBInterface()  # settings at their defaults, no game yet
game.setFloat("capture_distance", 2.0)  # or game.get_settings().set_float("capture_distance", 2.0)
game.setInt("random_seed", 7)
game.init()  # builds the game from the settings and plays its first reset

steps = 0
while not (game.is_terminal() or game.is_truncated()):
    observations = game.get_observations()  # (2, 12) float64, row 0 blue_sat, row 1 red_sat
    actions = np.zeros((2, 3))  # delta-v, km/s, in each agent's local frame (R, S, W)
    game.act(actions)  # applies both impulses, then coasts one timestep
    rewards = game.get_rewards(actions)  # (2,): 0.0 for the evader, then the pursuer's reward
    steps += 1
print(f"{steps} steps, {game.get_current_time():.0f} s, captured: {game.is_captured()}")
game.reset()  # the next episode of the same random sequence
