"""``zeb train``: train one side with PPO (Stable-Baselines3) against a policy, or both sides
against each other on a Ray cluster (``--backend ray``).

Each backend takes its own options, grouped in the help, and refuses the other's in one line;
``--resume DIR`` continues a run of either from its folder (:mod:`zeb.train.run_folder`).
The default backend needs the ``train`` extra, the Ray backend the ``ray`` extra; without it
the command prints one line saying what to install and exits with status 2. The engines are
:mod:`zeb.train.sb3.trainer` and :mod:`zeb.train.ray.trainer`.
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
from zeb.cli.given import given_options, note_given_options
from zeb.cli.options import (
    add_settings_option,
    non_negative_float,
    non_negative_int,
    positive_int,
    seed,
)
from zeb.cli.train_ray import train_ray
from zeb.cli.train_runs import check_out, newest_checkpoint, say_complete, start_run
from zeb.core.observations import GAME_OBSERVATION, OBSERVATIONS
from zeb.core.rules import DEFAULT_RULES, GAME_RULES, RULES
from zeb.core.sides import EVADER, PURSUER, side_of
from zeb.policies import check_policy_name
from zeb.policies.dead_zone import check_dead_zone
from zeb.train.defaults import (
    BATCH_SIZE,
    CLONE_EPOCHS,
    CLONE_STEPS,
    DEAD_ZONE,
    ENV_RUNNERS,
    ENVS,
    ENVS_PER_RUNNER,
    EVAL_EPISODES,
    FUEL_SHARE_WEIGHT,
    HELD_OUT_GAMES,
    RAY_INITIAL_LOG_STD,
    STEPS,
)
from zeb.train.run_folder import RunFolder
from zeb.train.runs import BACKENDS, SB3_EVALUATION, SB3_FILES, policy_file

__all__ = ["add_train_command"]

SB3, RAY = BACKENDS
_STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM)
# Old spellings kept for one release: each given prints a notice naming the new one.
_RENAMED = {
    "--envs-per-runner": "--envs",
    "--restore": "--resume DIR, the run folder (its newest whole checkpoint is taken)",
}
# What a resumed run takes from the command line; the rest it keeps from its config.json.
_RESUME_TAKES = ("steps", "out", "force", "backend", "resume", "address", "num_env_runners")


def add_train_command(commands: Any) -> None:
    """Add the ``train`` subcommand to the ``zeb`` parser's subcommands."""
    train = commands.add_parser(
        "train",
        help="train the pursuer or the evader with PPO (needs the train extra)",
        description="Train one side with Stable-Baselines3's PPO against a policy, with "
        "checkpoints, TensorBoard logs and a final evaluation against the baselines; or, with "
        "--backend ray, both sides against each other on a Ray cluster. Each backend's own "
        "options are refused by the other.",
    )
    note_given_options(train)
    train.add_argument(
        "--backend",
        choices=BACKENDS,
        help=f"{SB3}: one side on this machine; {RAY}: both sides (self-play) on a Ray "
        f"cluster (default: {SB3}, or with --resume the run's own)",
    )
    train.add_argument(
        "--steps",
        type=non_negative_int,
        metavar="N",
        help=f"environment steps in all (default: {STEPS}; --backend {RAY} needs it; with "
        "--resume, the run's own); 0 with --init keeps the start itself, trained no further",
    )
    train.add_argument(
        "--envs",
        type=positive_int,
        metavar="N",
        help=f"games stepped per call (default: {ENVS}; with --backend {RAY}, per runner: "
        f"{ENVS_PER_RUNNER})",
    )
    train.add_argument("--seed", type=seed, default=0, metavar="S", help="(default: %(default)s)")
    train.add_argument(
        "--out", type=Path, metavar="DIR", help="the run folder (with --resume, default: DIR)"
    )
    add_settings_option(train)
    train.add_argument(
        "--rules", choices=RULES, default=DEFAULT_RULES, help="(default: %(default)s)"
    )
    train.add_argument(
        "--fuel-weight",
        type=non_negative_float,
        default=FUEL_SHARE_WEIGHT,
        metavar="W",
        help=f"with --rules {DEFAULT_RULES}, charge the pursuer W times the share of its budget "
        "it spends, W for the whole budget (default: %(default)s)",
    )
    train.add_argument(
        "--observation",
        choices=OBSERVATIONS,
        default=GAME_OBSERVATION,
        help="what the learner sees: the game's 12 values, or the full 18 with the relative "
        "velocity, both fuel fractions and the time left (default: %(default)s)",
    )
    train.add_argument(
        "--eval-episodes",
        type=positive_int,
        default=EVAL_EPISODES,
        metavar="N",
        help=f"games per baseline in the final evaluation, or with --backend {RAY} per pairing "
        "in each evaluation (default: %(default)s)",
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
        help="continue the run in folder DIR, of either backend, from its newest whole "
        "checkpoint, with its own options: only --steps, --out and --force (and "
        f"--backend {RAY}'s --address and --num-env-runners) may be given with it",
    )
    _add_sb3_options(train.add_argument_group(f"--backend {SB3} (the default)"))
    _add_ray_options(train.add_argument_group(f"--backend {RAY}"))
    train.set_defaults(handler=functools.partial(_train, parser=train))


def _add_sb3_options(group: Any) -> None:
    group.add_argument(
        "--side",
        choices=(PURSUER.role, EVADER.role),
        default=PURSUER.role,
        backend=SB3,
        help="the side trained (default: %(default)s)",
    )
    group.add_argument(
        "--opponent",
        metavar="NAME|PATH",
        backend=SB3,
        help="the other side's policy: a baseline name or a saved .zip "
        f"(default: {EVADER.default_opponent} against a pursuer, "
        f"{PURSUER.default_opponent} against an evader)",
    )
    group.add_argument(
        "--init",
        metavar="NAME|PATH",
        backend=SB3,
        help="start from a policy instead of from scratch: a .zip saved by zeb train takes its "
        "weights (the same side, observation and network); any other policy of the side (a "
        "scripted name such as intercept, a .npz) is cloned from its play before PPO starts "
        "(default: from scratch)",
    )
    group.add_argument(
        "--held-out-games",
        type=non_negative_int,
        default=HELD_OUT_GAMES,
        metavar="N",
        backend=SB3,
        help="at every tenth of the run and at its end, the policy as saved (its deterministic "
        "action) plays N games against the opponent on seeds no training game uses; the "
        "progress lines and the learning curve show its capture rate beside the exploring "
        "policy's (default: %(default)s; 0: none)",
    )
    group.add_argument(
        "--dead-zone",
        type=_fraction,
        default=DEAD_ZONE,
        metavar="F",
        backend=SB3,
        help="actions shorter than F of the largest impulse per step fly as zero thrust, in "
        "training and in the saved policies: a network cannot command exactly zero, and "
        "coasting then costs fuel at every step (default: 0, none; with --init FILE.zip, "
        "that file's own)",
    )
    what = "with --init NAME: game steps of that policy's play to clone"
    _add_count(group, "--clone-steps", CLONE_STEPS, "N", SB3, what)
    _add_count(
        group, "--clone-epochs", CLONE_EPOCHS, "N", SB3, "with --init NAME: passes over those steps"
    )


def _add_ray_options(group: Any) -> None:
    group.add_argument(
        "--address", metavar="ADDR", backend=RAY, help="a running Ray cluster (default: local)"
    )
    what = "environment runners, each stepping --envs games"
    _add_count(group, "--num-env-runners", ENV_RUNNERS, "K", RAY, what)
    what = "environment steps per training iteration"
    _add_count(group, "--batch-size", BATCH_SIZE, "B", RAY, what)
    group.add_argument(
        "--initial-log-std",
        type=float,
        default=RAY_INITIAL_LOG_STD,
        metavar="X",
        backend=RAY,
        help="log of the exploration's starting standard deviation of the normalised action "
        "(default: %(default)s, RLlib's own start)",
    )
    group.add_argument(
        "--league",
        action="store_true",
        backend=RAY,
        help="each side also trains against snapshots of the other's past policies and the "
        "top two scripted levels of its ladder, drawn per game (default: self-play only)",
    )
    group.add_argument(
        "--sample-ahead",
        action="store_true",
        backend=RAY,
        help="runners sample the next batch while the learner trains on the last: faster, "
        "but each batch is one update old and learns less per step (default: in turn)",
    )
    # Old spellings, kept for one release (_RENAMED): out of the help.
    group.add_argument(
        "--envs-per-runner", dest="envs", type=positive_int, backend=RAY, help=argparse.SUPPRESS
    )
    group.add_argument("--restore", type=Path, backend=RAY, help=argparse.SUPPRESS)


def _fraction(text: str) -> float:
    """A dead zone: a number in [0, 1)."""
    try:
        return check_dead_zone(float(text))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number in [0, 1), got {text!r}") from None


def _add_count(
    group: Any, spelling: str, default: int, metavar: str, backend: str, what: str
) -> None:
    """A whole number of at least 1, an option of ``backend``, its default in its help."""
    group.add_argument(
        spelling,
        type=positive_int,
        default=default,
        metavar=metavar,
        backend=backend,
        help=f"{what} (default: %(default)s)",
    )


def _train(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    given = given_options(args)
    for spelling in given:
        if spelling in _RENAMED:
            print(
                f"zeb train: {spelling} is deprecated and goes in the next release; use "
                f"{_RENAMED[spelling]}",
                file=sys.stderr,
            )
    run = _resumed_run(parser, args)
    backend = args.backend or (run.backend if run is not None else None) or SB3
    if run is not None and args.backend is not None and run.backend not in (None, backend):
        parser.error(f"--resume: {str(run.path)!r} is a run of --backend {run.backend}")
    for spelling, action in given.items():
        if action.backend not in (None, backend):
            parser.error(f"{spelling} is an option of --backend {action.backend}")
        if run is not None and action.dest not in _RESUME_TAKES:
            parser.error(
                f"{spelling} goes with a new run: --resume keeps the run's own options, "
                f"in {str(run.path / 'config.json')!r}"
            )
    if args.fuel_weight and args.rules == GAME_RULES:
        parser.error(f"--fuel-weight is an option of --rules {DEFAULT_RULES}")
    if backend == RAY:
        return train_ray(args, parser, run, {action.dest for action in given.values()})
    return _train_sb3(args, parser, run, given)


def _resumed_run(parser: argparse.ArgumentParser, args: argparse.Namespace) -> RunFolder | None:
    """The run ``--resume`` names, checked to hold one; None for a new run."""
    if args.resume is None:
        return None
    if args.restore is not None:
        parser.error("--resume and --restore: give one, --resume DIR")
    run = RunFolder(args.resume)
    if not run.holds_run:
        parser.error(f"--resume: {str(args.resume)!r} is not a zeb train run folder")
    return run


def _train_sb3(
    args: argparse.Namespace,
    parser: argparse.ArgumentParser,
    run: RunFolder | None,
    given: dict[str, Any],
) -> int:
    from zeb.core.extras import INSTALL_HINT, missing_training_packages

    if missing_training_packages():
        raise CommandError(INSTALL_HINT)
    from zeb.train.sb3.evaluation import evaluate
    from zeb.train.sb3.trainer import TrainConfig, load_config, train

    clear = False
    if run is not None:
        try:
            config = load_config(run.path)
        except (TypeError, ValueError) as error:
            parser.error(f"--resume: {error}")
        config.steps = config.steps if args.steps is None else args.steps
        out = args.out or run.path
        if out != run.path:
            clear = check_out(parser, out, args.force)
    else:
        if args.out is None:
            parser.error("--out DIR is required (or --resume DIR)")
        _check_policies(parser, args)
        out = args.out
        cloning = _clone_options(args, given)
        config = TrainConfig(
            side=args.side,
            opponent=args.opponent,
            steps=STEPS if args.steps is None else args.steps,
            envs=args.envs or ENVS,
            seed=args.seed,
            scenario=args.scenario,
            settings=dict(args.settings),
            rules=args.rules,
            fuel_share_weight=args.fuel_weight,
            observation=args.observation,
            dead_zone=args.dead_zone,
            init=args.init,
            eval_episodes=args.eval_episodes,
            held_out_games=args.held_out_games,
            **cloning,
        )
        if cloning and not config.clones:
            parser.error("--clone-steps and --clone-epochs go with --init NAME, a policy to clone")
        clear = check_out(parser, out, args.force)
    _check_steps(parser, config)
    _check_start(parser, config)
    if run is None and config.init is not None and not config.clones and "--dead-zone" not in given:
        config.dead_zone = _dead_zone_of(config.init)
    if run is not None:
        checkpoint = newest_checkpoint(parser, run, say_skipped=False)
        if say_complete(run, checkpoint, config.planned_steps):
            return 0
    start_run(out, clear, SB3_FILES)
    final = policy_file(out, config.side, ".zip")
    resume = None if run is None else run.path
    with _stop_on_signals() as stop_requested:
        try:
            result = train(config, out, resume=resume, stop_requested=stop_requested)
        except (ValueError, TypeError, FileNotFoundError) as error:
            parser.error(str(error))
        except OSError as error:
            raise CommandError(
                f"{describe_os_error(error)}, writing to {out}; {_what_was_saved(out)}"
            ) from None
    if result.interrupted:
        raise Interrupted(
            f"stopped at {result.steps} of {config.planned_steps} steps; saved a checkpoint and "
            f"{final}; continue with --resume {out}"
        )
    evaluate(final, config, out / SB3_EVALUATION)
    return 0


def _clone_options(args: argparse.Namespace, given: dict[str, Any]) -> dict[str, int]:
    """The cloning options given, which only a start from a policy to clone takes."""
    return {
        key: getattr(args, key)
        for key, spelling in (("clone_steps", "--clone-steps"), ("clone_epochs", "--clone-epochs"))
        if spelling in given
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


def _check_start(parser: argparse.ArgumentParser, config: Any) -> None:
    """Exit through ``parser.error`` unless the opponent and the start (``--init``) can be
    made for the run's games: each file is read and checked before anything is written."""
    from zeb.policies import make_policy
    from zeb.train.sb3.cloning import initial_weights

    learner = side_of(config.side)
    game = config.game
    try:
        if config.opponent is not None:
            make_policy(config.opponent, learner.other, game)
    except ValueError as error:
        parser.error(f"--opponent: {error}")
    try:
        if config.init is not None and not config.clones:
            initial_weights(config.init, config.side, config.observation)
        elif config.init is not None:
            make_policy(config.init, learner, game)
    except ValueError as error:
        message = str(error)
        parser.error(message if message.startswith("--init") else f"--init: {message}")


def _dead_zone_of(path: str) -> float:
    """The dead zone of the ``.zip`` policy at ``path``, checked by :func:`_check_start`."""
    from zeb.policies.sb3_file import read_policy_weights

    manifest, _ = read_policy_weights(path)
    return manifest.dead_zone


def _what_was_saved(out: Path) -> str:
    try:
        newest = RunFolder(out).newest_checkpoint()
    except FileNotFoundError:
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
