"""``zeb train``: train one side with PPO (Stable-Baselines3) against a policy, or both sides
against each other on a Ray cluster (``--backend ray``).

The default backend needs the ``train`` extra, the Ray backend the ``ray`` extra;
without it the command prints one line saying what to install and exits with status 2. The
engines are :mod:`zeb.train.sb3.trainer` and :mod:`zeb.train.ray.trainer`.
"""

from __future__ import annotations

import argparse
import contextlib
import functools
import signal
import sys
import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any, Callable

from zeb.cli.failures import CommandError, Interrupted, describe_os_error
from zeb.cli.options import (
    add_settings_option,
    non_negative_float,
    non_negative_int,
    positive_int,
    seed,
)
from zeb.core.files import complete_folder
from zeb.core.observations import GAME_OBSERVATION, OBSERVATIONS
from zeb.core.rules import DEFAULT_RULES, GAME_RULES, RULES
from zeb.core.sides import EVADER, PURSUER, side_of
from zeb.policies import check_policy_name
from zeb.train.runs import RAY_CHECKPOINT, RAY_FILES, SB3_FILES, clear_run, holds_run, record_run

__all__ = ["add_train_command"]

_BACKENDS = ("sb3", "ray")
_STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM)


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
        type=non_negative_int,
        metavar="N",
        help="environment steps in all (default: 1000000; with --resume, the run's own); "
        "0 with --init keeps the start itself, trained no further",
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
        "--fuel-weight",
        type=non_negative_float,
        default=0.0,
        metavar="W",
        help=f"with --rules {DEFAULT_RULES}, charge the pursuer W times the share of its budget "
        "it spends, W for the whole budget (default: 0)",
    )
    train.add_argument(
        "--observation",
        choices=OBSERVATIONS,
        default=GAME_OBSERVATION,
        help="what the learner sees: the game's 12 values, or the full 18 with the relative "
        f"velocity, both fuel fractions and the time left (default: {GAME_OBSERVATION})",
    )
    train.add_argument(
        "--init",
        metavar="NAME|PATH",
        help="start from a policy instead of from scratch: a .zip saved by zeb train takes its "
        "weights (the same side, observation and network); any other policy of the side (a "
        "scripted name such as intercept, a .npz) is cloned from its play before PPO starts "
        "(default: from scratch)",
    )
    train.add_argument(
        "--clone-steps",
        type=positive_int,
        default=None,
        metavar="N",
        help="with --init NAME: game steps of that policy's play to clone (default: 400000)",
    )
    train.add_argument(
        "--clone-epochs",
        type=positive_int,
        default=None,
        metavar="N",
        help="with --init NAME: passes over those steps (default: 10)",
    )
    train.add_argument(
        "--force",
        action="store_true",
        help="start afresh in an --out that already holds a zeb run, removing what zeb wrote "
        "there and keeping everything else",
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
        "--batch-size",
        type=positive_int,
        default=8192,
        metavar="B",
        help="(default: 8192)",
    )
    ray.add_argument(
        "--initial-log-std",
        type=float,
        default=argparse.SUPPRESS,
        metavar="X",
        help="log of the exploration's starting standard deviation of the normalised action "
        "(default: 0, RLlib's own start)",
    )
    ray.add_argument(
        "--restore",
        type=Path,
        metavar="CHECKPOINT",
        help="continue from it; RLlib's checkpoints hold pickles, which run code when read, so "
        "restore only checkpoints you wrote yourself",
    )
    ray.add_argument(
        "--league",
        action="store_true",
        help="each side also trains against snapshots of the other's past policies and the "
        "top two scripted levels of its ladder, drawn per game (default: self-play only)",
    )
    ray.add_argument(
        "--sample-ahead",
        action="store_true",
        help="runners sample the next batch while the learner trains on the last: faster, "
        "but each batch is one update old and learns less per step (default: in turn)",
    )
    train.set_defaults(handler=functools.partial(_train, parser=train))


def _train(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    if args.fuel_weight and args.rules == GAME_RULES:
        parser.error(f"--fuel-weight is an option of --rules {DEFAULT_RULES}")
    if args.backend == "ray":
        return _train_ray(args, parser)
    from zeb.core.extras import INSTALL_HINT, missing_training_packages

    if missing_training_packages():
        raise CommandError(INSTALL_HINT)
    from zeb.train.sb3.evaluation import evaluate
    from zeb.train.sb3.trainer import (
        CONFIG,
        DEFAULT_ENVS,
        EVALUATION,
        POLICY,
        TrainConfig,
        latest_checkpoint,
        load_config,
        train,
    )

    clear = False
    if args.resume is not None:
        if not (args.resume / CONFIG).is_file():
            parser.error(f"--resume: {str(args.resume)!r} is not a zeb train run directory")
        try:
            config = load_config(args.resume)
        except (OSError, TypeError, ValueError) as error:
            parser.error(f"--resume: {str(args.resume / CONFIG)!r} cannot be read ({error})")
        config.steps = config.steps if args.steps is None else args.steps
        out = args.out or args.resume
        if out != args.resume:
            clear = _check_run_directory(parser, out, args.force)
    else:
        if args.out is None:
            parser.error("--out DIR is required (or --resume DIR)")
        _check_policies(parser, args)
        out = args.out
        cloning = _clone_options(args)
        config = TrainConfig(
            side=args.side,
            opponent=args.opponent,
            steps=TrainConfig.steps if args.steps is None else args.steps,
            envs=args.envs or DEFAULT_ENVS,
            seed=args.seed,
            scenario=args.scenario,
            settings=dict(args.settings),
            rules=args.rules,
            fuel_share_weight=args.fuel_weight,
            observation=args.observation,
            init=args.init,
            eval_episodes=args.eval_episodes,
            **cloning,
        )
        if cloning and not config.clones:
            parser.error("--clone-steps and --clone-epochs go with --init NAME, a policy to clone")
        clear = _check_run_directory(parser, out, args.force)
    _check_steps(parser, config)
    _check_start(parser, config)
    if args.resume is not None:
        try:
            done = int(latest_checkpoint(args.resume).name.split("_")[1])
        except FileNotFoundError as error:
            parser.error(f"--resume: {error}")
        if done >= config.planned_steps:
            print(
                f"zeb train: the run in {args.resume} is already complete ({done} of "
                f"{config.planned_steps} steps); to train on, add --steps with more"
            )
            return 0
    _start_run(out, clear, SB3_FILES)
    with _stop_on_signals() as stop_requested:
        try:
            result = train(config, out, resume=args.resume, stop_requested=stop_requested)
        except (ValueError, TypeError, FileNotFoundError) as error:
            parser.error(str(error))
        except OSError as error:
            raise CommandError(
                f"{describe_os_error(error)}, writing to {out}; {_what_was_saved(out)}"
            ) from None
    if result.interrupted:
        raise Interrupted(
            f"stopped at {result.steps} of {config.planned_steps} steps; saved a checkpoint and "
            f"{out / POLICY}; continue with --resume {out}"
        )
    evaluate(out / POLICY, config, out / EVALUATION)
    return 0


def _clone_options(args: argparse.Namespace) -> dict[str, int]:
    """The cloning options given, which only a start from a policy to clone takes."""
    return {
        key: value
        for key, value in (("clone_steps", args.clone_steps), ("clone_epochs", args.clone_epochs))
        if value is not None
    }


def _check_policies(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """Exit through ``parser.error`` for an --opponent or --init that names no policy."""
    learner = side_of(args.side)
    for option, name, side in (
        ("--opponent", args.opponent, learner.other),
        ("--init", args.init, learner),
    ):
        if name is None:
            continue
        try:
            check_policy_name(name, side)
        except ValueError as error:
            parser.error(f"{option}: {error}")


def _check_run_directory(parser: argparse.ArgumentParser, out: Path, force: bool) -> bool:
    """Whether ``out`` holds a run to clear before this one starts; exits through
    ``parser.error`` when it cannot take a new run.

    A folder that holds files takes a new run only when it holds a zeb run and ``--force`` is
    given. Nothing is changed here: the folder is cleared and claimed by :func:`_start_run`
    once every other option has been checked.
    """
    if out.exists() and not out.is_dir():
        parser.error(f"--out: {str(out)!r} is a file, not a directory")
    if not out.exists() or not any(out.iterdir()):
        return False
    if not holds_run(out):
        parser.error(f"--out: {str(out)!r} holds files but no zeb run; choose another directory")
    if not force:
        parser.error(
            f"--out: {str(out)!r} already holds a run; continue it with --resume {out}, "
            "or start it afresh with --force"
        )
    return True


def _start_run(out: Path, clear: bool, files: tuple[str, ...]) -> None:
    """Clear what zeb wrote in ``out`` if asked, then record the run's files there."""
    if clear:
        kept = clear_run(out)
        if kept:
            print(
                f"zeb train: --force removed the run in {out} and kept what zeb did not write "
                f"there: {', '.join(kept)}",
                file=sys.stderr,
            )
    record_run(out, files)


def _check_start(parser: argparse.ArgumentParser, config: Any) -> None:
    """Exit through ``parser.error`` unless the opponent and the start (``--init``) can be
    made for the run's games: each file is read and checked before anything is written."""
    from zeb.policies import make_policy
    from zeb.train.sb3.cloning import initial_weights

    learner = side_of(config.side)
    settings = config.game_settings
    try:
        if config.opponent is not None:
            make_policy(config.opponent, learner.other, settings)
    except ValueError as error:
        parser.error(f"--opponent: {error}")
    try:
        if config.init is not None and not config.clones:
            initial_weights(config.init, config.side, config.observation)
        elif config.init is not None:
            make_policy(config.init, learner, settings)
    except ValueError as error:
        message = str(error)
        parser.error(message if message.startswith("--init") else f"--init: {message}")


def _what_was_saved(out: Path) -> str:
    from zeb.train.sb3.trainer import latest_checkpoint

    try:
        newest = latest_checkpoint(out)
    except (FileNotFoundError, ValueError):
        return f"no checkpoint of this run was saved in {out}"
    return f"its newest whole checkpoint, {newest}, resumes with --resume {out}"


def _check_steps(parser: argparse.ArgumentParser, config: Any) -> None:
    """Exit unless the run has at least one whole rollout; say when ``--steps`` is rounded."""
    rollout = config.rollout_steps
    if config.steps == 0 and config.init is not None:
        return  # the start itself is the policy
    if config.steps < rollout:
        parser.error(
            f"--steps {config.steps} is less than one rollout ({config.envs} games x "
            f"{config.ppo['n_steps']} steps = {rollout}); ask for at least {rollout} steps "
            "or fewer --envs"
        )
    if config.planned_steps != config.steps:
        print(
            f"zeb train: training {config.planned_steps} steps, the whole rollouts of "
            f"{rollout} steps within --steps {config.steps}",
            file=sys.stderr,
        )


@contextlib.contextmanager
def _stop_on_signals() -> Iterator[Callable[[], bool]]:
    """While training, the first SIGINT or SIGTERM asks for a stop at the next checkpoint.

    A second one stops at once, without saving what the current rollout learned.
    """
    requested = threading.Event()

    def ask_to_stop(signum: int, frame: object) -> None:
        if requested.is_set():
            raise KeyboardInterrupt
        requested.set()
        print(
            "zeb train: stopping at the end of this rollout to save it "
            "(interrupt again to stop at once)",
            file=sys.stderr,
            flush=True,
        )

    previous = {number: signal.signal(number, ask_to_stop) for number in _STOP_SIGNALS}
    try:
        yield requested.is_set
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


def _train_ray(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    try:
        from zeb.train.ray import trainer as train_ray
    except ImportError as error:
        parser.error(f"--backend ray needs the ray extra ({error})")
    if args.out is None or not args.steps:
        parser.error("--backend ray needs --steps N (at least 1) and --out DIR")
    if args.restore is not None:
        if not args.restore.is_dir():
            parser.error(f"--restore: {str(args.restore)!r} is not a checkpoint directory")
        problem = complete_folder(args.restore)
        if problem is not None:
            parser.error(f"--restore: {str(args.restore)!r} is not a whole checkpoint: {problem}")
    clear = args.restore is None and _check_run_directory(parser, args.out, args.force)
    _start_run(args.out, clear, RAY_FILES)
    train_ray.train(
        args.steps,
        args.out,
        address=args.address,
        num_env_runners=args.num_env_runners,
        num_envs_per_env_runner=args.envs_per_runner,
        batch_size=args.batch_size,
        rules=args.rules,
        fuel_share_weight=args.fuel_weight,
        observation=args.observation,
        scenario=args.scenario,
        settings=dict(args.settings),
        restore=args.restore,
        seed=args.seed,
        initial_log_std=getattr(args, "initial_log_std", train_ray.INITIAL_LOG_STD),
        eval_episodes=args.eval_episodes,
        league=train_ray.League() if args.league else None,
        sample_ahead=args.sample_ahead,
    )
    print(f"checkpoint: {args.out / RAY_CHECKPOINT}")
    print(f"policies: {args.out / 'pursuer.npz'} {args.out / 'evader.npz'}")
    print(f"evaluations: {args.out / train_ray.EVALUATION}")
    print(f"learning curve: {args.out / train_ray.CURVE_PNG}")
    print(f"ratings: {args.out / train_ray.RATINGS_PNG}")
    return 0
