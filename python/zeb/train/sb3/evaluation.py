"""The final evaluation of ``zeb train``: the trained policy against every baseline."""

from __future__ import annotations

from pathlib import Path
from typing import Any

from zeb.core.files import write_json
from zeb.core.sides import PURSUER, side_of
from zeb.evaluation.baselines import EVALUATION_SEED_OFFSET, evaluate_policy
from zeb.evaluation.episodes import summary_text
from zeb.policies import make_policy

__all__ = ["evaluate"]


def evaluate(policy_path: Path, config: Any, out: Path) -> dict[str, dict[str, Any]]:
    """Play the policy at ``policy_path`` against each baseline of the other side.

    ``config`` is the run's :class:`~zeb.train.sb3.trainer.TrainConfig`. Prints each summary as
    ``zeb run`` does and saves them all in ``out``, keyed by the baseline's name.
    """
    side = side_of(config.side)
    seed = config.seed + EVALUATION_SEED_OFFSET
    name = str(policy_path)
    game = config.game
    summaries = evaluate_policy(
        make_policy(name, side, game),
        side,
        episodes=config.eval_episodes,
        seed=config.seed,
        game=game,
    )
    reports: dict[str, dict[str, Any]] = {}
    for baseline, summary in summaries.items():
        pursuer, evader = (name, baseline) if side is PURSUER else (baseline, name)
        print(summary_text(summary, pursuer, evader, seed, config.scenario), flush=True)
        reports[baseline] = {"pursuer": pursuer, "evader": evader, **summary.as_dict()}
    write_json(out, reports)
    return reports
