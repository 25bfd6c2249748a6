"""``zeb train``: train one side with PPO (Stable-Baselines3) against a policy.

Needs the ``zeb[train]`` extra; without it the command prints one line saying what to install
and exits with status 2. The engine is :mod:`zeb.training.trainer`.
"""

from __future__ import annotations

import argparse
import functools
import sys
from pathlib import Path
from typing import Any

__all__ = ["add_train_command"]

_SIDES = ("pursuer", "evader")


def add_train_command(commands: Any) -> None:
    """Add the ``train`` subcommand to the ``zeb`` parser's subcommands."""
    from zeb.cli import _positive_int, _setting

    train = commands.add_parser(
        "train",
        help="train the pursuer or the evader with PPO (needs zeb[train])",
        description="Train one side with Stable-Baselines3's PPO against a policy, with "
        "checkpoints, TensorBoard logs and a final evaluation against the baselines.",
    )
    train.add_argument("--side", choices=_SIDES, default="pursuer", help="(default: pursuer)")
    train.add_argument(
        "--opponent",
        metavar="NAME|PATH",
        help="the other side's policy: a baseline name or a saved .zip "
        "(default: passive against a pursuer, closing against an evader)",
    )
    train.add_argument(
        "--steps",
        type=_positive_int,
        metavar="N",
        help="environment steps in all (default: 1000000; with --resume, the run's own)",
    )
    train.add_argument(
        "--envs",
        type=_positive_int,
        default=None,
        metavar="N",
        help="games per step (default: 128)",
    )
    train.add_argument("--seed", type=int, default=0, metavar="S", help="(default: 0)")
    train.add_argument("--out", type=Path, metavar="DIR", help="run directory")
    train.add_argument(
        "--set",
        dest="settings",
        type=_setting,
        action="append",
        default=[],
        metavar="KEY=VALUE",
        help="change a setting, e.g. --set capture_distance=2 (repeatable)",
    )
    train.add_argument(
        "--resume",
        type=Path,
        metavar="DIR",
        help="continue the run in DIR from its newest checkpoint (its options are kept)",
    )
    train.add_argument(
        "--eval-episodes",
        type=_positive_int,
        default=50,
        metavar="N",
        help="episodes per baseline in the final evaluation (default: 50)",
    )
    train.set_defaults(handler=functools.partial(_train, parser=train))


def _train(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    from zeb.training.requirements import INSTALL_HINT, missing_training_packages

    if missing_training_packages():
        print(f"zeb train: {INSTALL_HINT}", file=sys.stderr)
        return 2
    from zeb.training.evaluation import evaluate
    from zeb.training.trainer import DEFAULT_ENVS, TrainConfig, load_config, train

    if args.resume is not None:
        if not (args.resume / "config.json").is_file():
            parser.error(f"--resume: {str(args.resume)!r} is not a zeb train run directory")
        config = load_config(args.resume)
        config.steps = args.steps or config.steps
        out = args.out or args.resume
    else:
        if args.out is None:
            parser.error("--out DIR is required (or --resume DIR)")
        out = args.out
        config = TrainConfig(
            side=args.side,
            opponent=args.opponent,
            steps=args.steps or TrainConfig.steps,
            envs=args.envs or DEFAULT_ENVS,
            seed=args.seed,
            settings=dict(args.settings),
            eval_episodes=args.eval_episodes,
        )
    try:
        train(config, out, resume=args.resume)
    except (ValueError, TypeError, FileNotFoundError) as error:
        parser.error(str(error))
    evaluate(out, config)
    return 0
