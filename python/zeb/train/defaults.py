"""The defaults of both trainers, named once, where ``zeb train``'s help reads them without
importing either trainer's libraries."""

from __future__ import annotations

from zeb.policies.dead_zone import NO_DEAD_ZONE

__all__ = [
    "BATCH_SIZE",
    "CLONE_EPOCHS",
    "CLONE_STEPS",
    "DEAD_ZONE",
    "ENV_RUNNERS",
    "ENVS",
    "ENVS_PER_RUNNER",
    "EVAL_EPISODES",
    "FUEL_SHARE_WEIGHT",
    "HELD_OUT_GAMES",
    "RAY_INITIAL_LOG_STD",
    "RAY_REWARD_SCALE",
    "STEPS",
]

STEPS = 1_000_000
"""Environment steps of a run of the SB3 trainer."""
ENVS = 128
"""Games stepped per call by the SB3 trainer."""
# Game steps of the expert's play that a cloned start is fitted to, and passes over them:
# enough for closing, whose copy then flies as it does. Intercept's rare, sharp burns need
# more (docs/training.md).
CLONE_STEPS = 400_000
CLONE_EPOCHS = 10
EVAL_EPISODES = 50
"""Games per baseline (SB3) or per pairing (Ray) in an evaluation."""
HELD_OUT_GAMES = 64
"""Games the SB3 trainer's policy, as saved, plays against its opponent at every tenth of the
run: a capture rate within about 12 points (95 %) (docs/training.md has its cost)."""
DEAD_ZONE = NO_DEAD_ZONE
"""The SB3 trainer flies every action as commanded by default (docs/training.md)."""
FUEL_SHARE_WEIGHT = 0.0
"""Fuel is nearly free by default: a charge for it cost captures (docs/training.md)."""
ENV_RUNNERS = 1
"""The Ray trainer's environment runners."""
ENVS_PER_RUNNER = 64
"""Games stepped per call by each of the Ray trainer's runners."""
# Environment steps per iteration of the Ray trainer. The learner trains faster per step on
# larger batches and minibatches; at 8,192/1,024 both sides learned at least as much per step
# as at 4,096/512.
BATCH_SIZE = 8192
RAY_INITIAL_LOG_STD = 0.0
"""The log of the Ray trainer's exploration's starting spread of the normalised action, RLlib's
own start: smaller starts learned more slowly (docs/cluster.md)."""
RAY_REWARD_SCALE = 1e-3
"""What the Ray trainer's learners multiply every reward by. The game's returns are of order
±1,000 (the capture bonus, the distance terms), and RLlib's PPO clips the value function's
squared error at ``vf_clip_param`` (10), where its gradient is zero: unscaled, the critic learns
nothing. Scaled, the returns are of order ±1. Everything the run reports stays in the game's
units (docs/cluster.md)."""
