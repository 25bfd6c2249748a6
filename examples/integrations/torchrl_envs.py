"""zeb's environments in TorchRL: each passes TorchRL's check, then plays random actions.

    python examples/integrations/torchrl_envs.py                # a quick check, 16 games
    python examples/integrations/torchrl_envs.py --steps 1000 --batched-games 1024   # steps/s

Needs torchrl. The pursuer's game is wrapped four ways: one game (``GymEnv``), TorchRL's
vectorisation of it in this process (``SerialEnv``) and in worker processes
(``ParallelEnv``), and zeb's batched games (``GymWrapper`` over ``gymnasium.make_vec``),
made in the autoreset mode ``DISABLED`` (TorchRL takes ``SAME_STEP`` too, but not
Gymnasium's default ``NEXT_STEP``). Then both sides
of the PettingZoo game (``PettingZooWrapper``). Each line gives the environment steps per
second of a random rollout: one step of N games counts N.
"""

import argparse
import time

import gymnasium
import torch
from gymnasium.vector import AutoresetMode
from torchrl.envs import EnvBase, GymEnv, GymWrapper, ParallelEnv, PettingZooWrapper, SerialEnv
from torchrl.envs.utils import check_env_specs

import zeb

ENV_ID = "zeb/Pursuer-v0"


def one_game() -> GymEnv:
    return GymEnv(ENV_ID)  # import zeb first: it registers the ids


def steps_per_second(env: EnvBase, steps: int) -> float:
    """Environment steps per second of a rollout of ``steps`` random actions per game."""
    check_env_specs(env)
    start = time.perf_counter()
    rollout = env.rollout(steps, break_when_any_done=False)
    return rollout.numel() / (time.perf_counter() - start)


def main() -> None:
    parser = argparse.ArgumentParser(description="Check and time zeb's environments in TorchRL.")
    parser.add_argument("--steps", type=int, default=50, help="steps per game (default: 50)")
    parser.add_argument("--games", type=int, default=16, help="games at once (default: 16)")
    parser.add_argument("--batched-games", type=int, help="zeb's batched games (default: --games)")
    args = parser.parse_args()
    torch.set_num_threads(1)  # random actions need no threads; the games get the cores
    batched_games = args.batched_games or args.games
    batched = gymnasium.make_vec(ENV_ID, batched_games, autoreset_mode=AutoresetMode.DISABLED)
    envs = {
        "GymEnv, one game": one_game,
        f"SerialEnv of {args.games} GymEnv": lambda: SerialEnv(args.games, one_game),
        f"ParallelEnv of {args.games} GymEnv": lambda: ParallelEnv(args.games, one_game),
        f"GymWrapper(make_vec), {batched_games} games": lambda: GymWrapper(batched),
        "PettingZooWrapper, both sides": lambda: PettingZooWrapper(zeb.PursuitEvasionEnv()),
    }
    for name, make in envs.items():
        env = make()
        try:
            print(f"{name:40} {steps_per_second(env, args.steps):10,.0f} steps/s")
        finally:
            env.close()


if __name__ == "__main__":  # ParallelEnv's workers import this file
    main()
