"""``zeb train``: train one side with PPO (Stable-Baselines3) against a policy, or both sides
against each other on a Ray cluster (``--backend ray``).

The default backend needs the ``train`` extra, the Ray backend the ``ray`` extra;
without it the command prints one line saying what to install and exits with status 2. The
engines are :mod:`zeb.train.sb3.trainer` and :mod:`zeb.train.ray.trainer`.
"""

from __future__ import annotations

import argparse
import functools
import sys
from pathlib import Path
from typing import Any

from zeb.cli.options import add_settings_option, positive_int, seed
from zeb.core.rules import DEFAULT_RULES, RULES
from zeb.core.sides import EVADER, PURSUER

__all__ = ["add_train_command"]

_BACKENDS = ("sb3", "ray")


def add_train_command(commands: Any) -> None:
    """Add the ``train`` subcommand to the ``zeb`` parser's subcommands."""
    train = commands.add_parser(
        "train",
        help="train the pursuer or the evader with PPO (needs the train extra)",
        description="Train one side with Stable-Baselines3's PPO against a policy, with "
        "checkpoints, TensorBoard logs and a final evaluation against the baselines; or, with "
        "--backend ray, both sides against each other on a Ray cluster.",
    )
    train.add_argument(
        "--backend",
        choices=_BACKENDS,
        default="sb3",
        help="sb3: one side on this machine; ray: both sides (self-play) on a Ray cluster "
        "(default: sb3)",
    )
    train.add_argument(
        "--side",
        choices=(PURSUER.role, EVADER.role),
        default=PURSUER.role,
        help="(default: pursuer)",
    )
    train.add_argument(
        "--opponent",
        metavar="NAME|PATH",
        help="the other side's policy: a baseline name or a saved .zip "
        f"(default: {EVADER.default_opponent} against a pursuer, "
        f"{PURSUER.default_opponent} against an evader)",
    )
    train.add_argument(
        "--steps",
        type=positive_int,
        metavar="N",
        help="environment steps in all (default: 1000000; with --resume, the run's own)",
    )
    train.add_argument(
        "--envs",
        type=positive_int,
        default=None,
        metavar="N",
        help="games per step (default: 128)",
    )
    train.add_argument("--seed", type=seed, default=0, metavar="S", help="(default: 0)")
    train.add_argument("--out", type=Path, metavar="DIR", help="run directory")
    add_settings_option(train)
    train.add_argument(
        "--rules", choices=RULES, default=DEFAULT_RULES, help=f"(default: {DEFAULT_RULES})"
    )
    train.add_argument(
        "--resume",
        type=Path,
        metavar="DIR",
        help="continue the run in DIR from its newest checkpoint (its options are kept)",
    )
    train.add_argument(
        "--eval-episodes",
        type=positive_int,
        default=50,
        metavar="N",
        help="games per baseline in the final evaluation, or with --backend ray in each "
        "evaluation (default: 50)",
    )
    ray = train.add_argument_group("Ray backend")
    ray.add_argument("--address", metavar="ADDR", help="a running Ray cluster (default: local)")
    ray.add_argument(
        "--num-env-runners", type=positive_int, default=1, metavar="K", help="(default: 1)"
    )
    ray.add_argument(
        "--envs-per-runner", type=positive_int, default=64, metavar="M", help="(default: 64)"
    )
    ray.add_argument(
        "--batch-size", type=positive_int, default=4096, metavar="B", help="(default: 4096)"
    )
    ray.add_argument(
        "--initial-log-std",
        type=float,
        default=argparse.SUPPRESS,
        metavar="X",
        help="log of the exploration's starting standard deviation of the normalised action "
        "(default: 0, RLlib's own start)",
    )
    ray.add_argument("--restore", type=Path, metavar="CHECKPOINT", help="continue from it")
    train.set_defaults(handler=functools.partial(_train, parser=train))


def _train(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    if args.backend == "ray":
        return _train_ray(args, parser)
    from zeb.core.extras import INSTALL_HINT, missing_training_packages

    if missing_training_packages():
        print(f"zeb train: {INSTALL_HINT}", file=sys.stderr)
        return 2
    from zeb.train.sb3.evaluation import evaluate
    from zeb.train.sb3.trainer import (
        DEFAULT_ENVS,
        EVALUATION,
        POLICY,
        TrainConfig,
        load_config,
        train,
    )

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
            rules=args.rules,
            eval_episodes=args.eval_episodes,
        )
    try:
        train(config, out, resume=args.resume)
    except (ValueError, TypeError, FileNotFoundError) as error:
        parser.error(str(error))
    evaluate(out / POLICY, config, out / EVALUATION)
    return 0


def _train_ray(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    try:
        from zeb.train.ray import trainer as train_ray
    except ImportError as error:
        parser.error(f"--backend ray needs the ray extra ({error})")
    if args.out is None or args.steps is None:
        parser.error("--backend ray needs --steps N and --out DIR")
    if args.restore is not None and not args.restore.is_dir():
        parser.error(f"--restore: {str(args.restore)!r} is not a checkpoint directory")
    train_ray.train(
        args.steps,
        args.out,
        address=args.address,
        num_env_runners=args.num_env_runners,
        num_envs_per_env_runner=args.envs_per_runner,
        batch_size=args.batch_size,
        rules=args.rules,
        settings=dict(args.settings),
        restore=args.restore,
        seed=args.seed,
        initial_log_std=getattr(args, "initial_log_std", train_ray.INITIAL_LOG_STD),
        eval_episodes=args.eval_episodes,
    )
    print(f"checkpoint: {args.out / 'checkpoint'}")
    print(f"policies: {args.out / 'pursuer.npz'} {args.out / 'evader.npz'}")
    print(f"evaluations: {args.out / train_ray.EVALUATION}")
    print(f"learning curve: {args.out / train_ray.CURVE_PNG}")
    return 0
