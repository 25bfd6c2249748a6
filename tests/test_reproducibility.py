"""Two processes given the same seed and the same actions play bit-identical episodes.

Each child plays a whole episode and the start of the next and prints a hash of every
observation, reward and final state it saw. The children run with different hash seeds and
with different fill bytes for fresh heap memory (glibc's MALLOC_PERTURB_), so that a result
that depended on dict order or on uninitialised memory would differ between them.
"""

from __future__ import annotations

import os
import subprocess
import sys

EPISODE = """
import hashlib
import struct
import sys

import numpy as np

import _zeb_py

seed = int(sys.argv[1])
game = _zeb_py.ZEBInterface()
game.setInt("random_seed", seed)
game.init()
policy = np.random.default_rng(seed)  # the same actions in every process
digest = hashlib.sha256(game.get_observations().tobytes())
steps = 0


def play_until_the_end() -> None:
    global steps
    while not (game.is_terminal() or game.is_truncated()):
        actions = policy.uniform(-0.001, 0.001, size=(2, 3))
        game.act(actions)
        digest.update(game.get_observations().tobytes())
        digest.update(game.get_rewards(actions).tobytes())
        steps += 1


play_until_the_end()
game.reset()
digest.update(game.get_observations().tobytes())
for _ in range(10):
    game.act(policy.uniform(-0.001, 0.001, size=(2, 3)))
for name, state in game.get_sat_states().items():
    digest.update(name.encode() + state.r_j2000.tobytes() + state.v_j2000.tobytes())
    digest.update(struct.pack("<d?", state.dv_remain, state.is_alive))
print(steps, digest.hexdigest())
"""


def play(seed: int, hash_seed: str, fill_byte: str) -> tuple[int, str]:
    environment = dict(os.environ, PYTHONHASHSEED=hash_seed, MALLOC_PERTURB_=fill_byte)
    child = subprocess.run(
        [sys.executable, "-c", EPISODE, str(seed)],
        env=environment,
        capture_output=True,
        text=True,
        timeout=300,
        check=True,
    )
    steps, digest = child.stdout.split()
    return int(steps), digest


# The episode of seed 7 at default settings, as every earlier version of the game played it:
# a change to the arithmetic of a game step (the Kepler solver's included) shows here.
SEED_7_EPISODE = (210, "fae31963d187a5df5c0ea41a78bddf6b81badc7b8a1de96b763db5ceb96e2c56")


def test_same_seed_and_actions_give_bit_identical_episodes_in_two_processes():
    first = play(seed=7, hash_seed="1", fill_byte="85")
    second = play(seed=7, hash_seed="2", fill_byte="170")
    assert first == second == SEED_7_EPISODE
    # The hash does depend on the game: another seed plays another episode.
    assert play(seed=8, hash_seed="1", fill_byte="85")[1] != first[1]
