"""``zeb run``: play episodes with two policies and summarise them.

``zeb run`` plays ``--episodes`` consecutive episodes of one seed's sequence with a progress bar
on stderr (only when stderr is a terminal), then prints a summary table (or JSON with
``--json``) on stdout; ``--plot FILE.png`` saves a figure of the first episode and
``--video FILE.mp4|FILE.gif`` its replay.
"""

from __future__ import annotations

import argparse
import functools
import json
import sys
from pathlib import Path
from typing import Any

from tqdm import tqdm

from zeb.cli.failures import Interrupted
from zeb.cli.options import (
    add_settings_option,
    check_plot_path,
    check_writable,
    game_spec,
    policy_name,
    positive_int,
    seed,
)
from zeb.core.game import Game
from zeb.core.sides import EVADER, PURSUER
from zeb.evaluation.episodes import EpisodeResult, Summary, play_episode, summary_text
from zeb.policies import TRAINED_POLICY, observation_for, policy_names, seeded_policy
from zeb.viz.video import video_path_problem

__all__ = ["add_run_command"]


def add_run_command(commands: Any) -> None:
    """Add the ``run`` subcommand to the ``zeb`` parser's ``commands``."""
    run = commands.add_parser(
        "run",
        help="play episodes with baseline policies and summarise them",
        description="Play episodes of the game with baseline policies and summarise them.",
    )
    run.add_argument("--episodes", type=positive_int, default=20, metavar="N", help="(default: 20)")
    for side in (PURSUER, EVADER):
        run.add_argument(
            f"--{side.role}",
            type=policy_name(side),
            default=side.default_opponent,
            metavar="NAME|PATH",
            help=f"{', '.join(policy_names(side))}, {TRAINED_POLICY} (trained, shipped) or a "
            f"policy saved by zeb train (default: {side.default_opponent})",
        )
    run.add_argument(
        "--seed",
        type=seed,
        metavar="N",
        help="random_seed of the game, a signed 32-bit integer (default: the setting, 42); "
        "overrides --set random_seed",
    )
    add_settings_option(run)
    run.add_argument("--plot", type=Path, metavar="FILE.png", help="save the first episode's plot")
    run.add_argument(
        "--video", type=Path, metavar="FILE.mp4|FILE.gif", help="save the first episode's replay"
    )
    run.add_argument("--json", action="store_true", help="print the summary as JSON")
    run.set_defaults(handler=functools.partial(_run, parser=run))


def _outcome_text(result: EpisodeResult) -> str:
    return f"{result.outcome} at {result.time:.0f} s"


def _run(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    if args.plot is not None:
        check_plot_path(parser, args.plot)
    if args.video is not None:
        problem = video_path_problem(args.video)
        if problem is not None:
            parser.error(f"--video: {problem}")
        check_writable(parser, "--video", args.video)
    try:
        spec = game_spec(args)
        settings = spec.game_settings
        game = Game(settings, record_track=True)
    except (ValueError, TypeError) as error:
        parser.error(f"bad settings: {error}")
    game_seed = game.settings.get_int("random_seed")
    try:
        evader = seeded_policy(args.evader, EVADER, spec, game_seed)
        pursuer = seeded_policy(args.pursuer, PURSUER, spec, game_seed)
    except (ImportError, ValueError) as error:
        parser.error(str(error))
    observation = observation_for(pursuer, evader)
    if observation != game.observation:
        # The same game, observed as a trained policy reads it.
        game = Game(settings, record_track=True, observation=observation)

    results: list[EpisodeResult] = []
    # disable=None: no bar when stderr is not a terminal, so logs get no carriage-return frames.
    episodes = tqdm(
        range(args.episodes), desc="zeb run", unit="episode", file=sys.stderr, disable=None
    )
    try:
        for number in episodes:
            try:
                results.append(play_episode(game, pursuer, evader))
            except (RuntimeError, ValueError) as error:
                # Settings far from any real orbit can make the Kepler solver give up mid-run.
                episodes.close()
                parser.error(f"episode {number + 1}: {error}")
            if len(results) == 1 and (args.plot is not None or args.video is not None):
                _save_pictures(args, game, results[0], game_seed)
    except KeyboardInterrupt:
        episodes.close()
        if not results:
            raise Interrupted("no episode had ended") from None
        _report(args, settings, results, game_seed)
        raise Interrupted(
            f"the summary above is of the {len(results)} of {args.episodes} episodes that ended"
        ) from None
    _report(args, settings, results, game_seed)
    return 0


def _report(
    args: argparse.Namespace,
    settings: dict[str, Any],
    results: list[EpisodeResult],
    game_seed: int,
) -> None:
    summary = Summary.of(results)
    if args.json:
        report = {
            "pursuer": args.pursuer,
            "evader": args.evader,
            "random_seed": game_seed,
            "scenario": args.scenario,
            "settings": settings,
            **summary.as_dict(),
            "plot": None if args.plot is None else str(args.plot),
            "video": None if args.video is None else str(args.video),
        }
        print(json.dumps(report, indent=2))
    else:
        print(summary_text(summary, args.pursuer, args.evader, game_seed, args.scenario))
        if args.plot is not None:
            print(f"plot of episode 1 ({_outcome_text(results[0])}): {args.plot}")
        if args.video is not None:
            print(f"replay of episode 1 ({_outcome_text(results[0])}): {args.video}")


def _save_pictures(
    args: argparse.Namespace, game: Game, first: EpisodeResult, game_seed: int
) -> None:
    title = (
        f"episode 1 of seed {game_seed}: pursuer {args.pursuer} vs evader {args.evader}, "
        f"{_outcome_text(first)}"
    )
    if args.plot is not None:
        from zeb.viz.render import save_episode_plot

        save_episode_plot(args.plot, game.track, game.capture_distance, title)
    if args.video is not None:
        from zeb.viz.video import save_episode_video

        save_episode_video(args.video, game.track, game.capture_distance, title)
