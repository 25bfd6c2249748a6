"""``zeb train --backend ray``: both sides against each other on a Ray cluster
(:mod:`zeb.train.ray.trainer`), a new run, or one continued from its folder's newest whole
checkpoint with the options in its ``config.json``."""

from __future__ import annotations

import argparse
from collections.abc import Collection
from dataclasses import fields
from pathlib import Path
from typing import Any

from zeb.cli.train_runs import check_out, newest_checkpoint, say_complete, start_run
from zeb.core.files import complete_folder
from zeb.core.game_spec import GameSpec
from zeb.train.defaults import ENVS_PER_RUNNER, RAY_REWARD_SCALE
from zeb.train.run_folder import RunFolder
from zeb.train.runs import CONFIG, RAY_FILES, RAY_RUN_OPTIONS, policy_file

__all__ = ["train_ray"]

_GAME_FIELDS = tuple(field.name for field in fields(GameSpec))


def train_ray(
    args: argparse.Namespace,
    parser: argparse.ArgumentParser,
    run: RunFolder | None,
    given: Collection[str],
) -> int:
    """Train both sides as ``args`` say, or go on with ``run`` (``--resume``), its options
    changed by those ``given`` (by destination) that a resumed run takes."""
    try:
        options = None if run is None else run.options()
    except ValueError as error:
        parser.error(f"--resume: {error}")
    if run is not None:
        options = _checked(parser, run, options, list(RAY_RUN_OPTIONS))
        for option, name in (("steps", "steps"), ("num_env_runners", "num_env_runners")):
            if option in given:
                options[name] = getattr(args, option)
        restore: Path | None = newest_checkpoint(parser, run)
        out = args.out or run.path
        clear = out != run.path and check_out(parser, out, args.force)
        if say_complete(run, restore, options["steps"]):
            return 0
    else:
        if args.out is None or not args.steps:
            parser.error("--backend ray needs --steps N (at least 1) and --out DIR")
        options = _new_options(args)
        out, restore = args.out, _restored(parser, args.restore)
        clear = restore is None and check_out(parser, out, args.force)
    try:
        from zeb.train.ray import trainer
    except ImportError as error:
        parser.error(f"--backend ray needs the ray extra ({error})")
    league = options.pop("league")
    try:
        game = GameSpec(**{name: options.pop(name) for name in _GAME_FIELDS})
    except (TypeError, ValueError) as error:
        parser.error(f"bad game: {error}")
    start_run(out, clear, RAY_FILES)
    trainer.train(
        out=out,
        game=game,
        address=args.address,
        restore=restore,
        league=None if league is None else trainer.League(**league),
        **options,
    )
    print(f"checkpoint: {RunFolder(out).newest_checkpoint()}")
    print(f"policies: {policy_file(out, 'pursuer')} {policy_file(out, 'evader')}")
    print(f"evaluations: {out / trainer.EVALUATION}")
    print(f"learning curve: {out / trainer.CURVE_PNG}")
    print(f"ratings: {out / trainer.RATINGS_PNG}")
    return 0


def _new_options(args: argparse.Namespace) -> dict[str, Any]:
    """The run's options from the command line, by the names of ``trainer.train``."""
    return {
        "steps": args.steps,
        "num_env_runners": args.num_env_runners,
        "num_envs_per_env_runner": args.envs or ENVS_PER_RUNNER,
        "batch_size": args.batch_size,
        "rules": args.rules,
        "fuel_share_weight": args.fuel_weight,
        "observation": args.observation,
        "scenario": args.scenario,
        "settings": dict(args.settings),
        "seed": args.seed,
        "initial_log_std": args.initial_log_std,
        "eval_episodes": args.eval_episodes,
        "league": {} if args.league else None,
        "sample_ahead": args.sample_ahead,
        "reward_scale": RAY_REWARD_SCALE,
    }


def _checked(
    parser: argparse.ArgumentParser, run: RunFolder, options: Any, names: list[str]
) -> dict[str, Any]:
    """The options recorded by the run in ``run``, checked to be those ``trainer.train``
    takes."""
    config = str(run.path / CONFIG)
    unknown = sorted(set(options) - set(names))
    if unknown:
        problem = f"it has options this zeb does not know: {', '.join(unknown)}"
    elif missing := sorted(set(names) - set(options)):
        problem = f"it lacks the options {', '.join(missing)}"
    elif options["league"] is not None and not isinstance(options["league"], dict):
        problem = "its league is not a JSON object"
    else:
        return options
    parser.error(f"--resume: {config!r} cannot be read ({problem})")
    return options


def _restored(parser: argparse.ArgumentParser, checkpoint: Path | None) -> Path | None:
    """``--restore CHECKPOINT``, checked to be a whole checkpoint folder."""
    if checkpoint is None:
        return None
    if not checkpoint.is_dir():
        parser.error(f"--restore: {str(checkpoint)!r} is not a checkpoint directory")
    problem = complete_folder(checkpoint)
    if problem is not None:
        parser.error(f"--restore: {str(checkpoint)!r} is not a whole checkpoint: {problem}")
    return checkpoint
