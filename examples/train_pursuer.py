"""Train the pursuer with PPO, then play it against the scripted evaders before and after.

    python examples/train_pursuer.py                   # a quick look, 65,536 steps
    python examples/train_pursuer.py --steps 1000000   # a minute or two on 2 cores

Needs the train extra. The default run is small so that the test suite, which runs every
example, stays quick; a million steps make a pursuer that catches the passive and random
evaders. ``zeb train`` runs the same engine with checkpoints, logs and a final evaluation.
"""

import argparse
import tempfile
from pathlib import Path

import torch
from stable_baselines3 import PPO

from zeb.evaluation import evaluate_policy
from zeb.policies import make_policy
from zeb.train.sb3 import BatchVecEnv
from zeb.train.sb3.trainer import TrainConfig, save_sb3_policy, torch_threads, train

parser = argparse.ArgumentParser(description="Train the pursuer and compare it with its start.")
parser.add_argument("--steps", type=int, default=65_536, help="training steps (default: 65536)")
parser.add_argument("--out", type=Path, help="run directory (default: a temporary one)")
args = parser.parse_args()
# As zeb train does: PyTorch on half the cores, the games on the rest. (With PyTorch on every
# core, its threads and the games' fight over each one, and playing slows down many times.)
torch.set_num_threads(torch_threads())


def play(policy_file: Path) -> dict:
    """The pursuer saved in ``policy_file`` against each scripted evader, in 100 games that
    training never plays."""
    pursuer = make_policy(str(policy_file), "pursuer")
    return evaluate_policy(pursuer, "pursuer", episodes=100, seed=0)


with tempfile.TemporaryDirectory() as scratch:
    out = args.out or Path(scratch)
    out.mkdir(parents=True, exist_ok=True)
    # The network before any update, saved as training will save the trained one.
    untrained = PPO("MlpPolicy", BatchVecEnv(1), seed=0, device="cpu")
    save_sb3_policy(untrained, out / "untrained.zip", "pursuer")
    before = play(out / "untrained.zip")
    train(TrainConfig(side="pursuer", steps=args.steps, seed=0, checkpoints=1), out)
    after = play(out / "policies" / "pursuer.zip")

print(f"pursuer after {args.steps:,} steps of training, 100 games per evader")
print("evader    captures before -> after   mean closest approach, km")
for evader, start in before.items():
    end = after[evader]
    print(
        f"{evader:9} {start.captures:8} -> {end.captures:<5}"
        f"   {start.mean_closest_approach_km:6.2f} -> {end.mean_closest_approach_km:.2f}"
    )
