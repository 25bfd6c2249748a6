"""PPO best responses: a policy of the other side trained against a target within a budget.

Two runs of the SB3 trainer (:func:`zeb.train.sb3.trainer.train`) against the target, each of
:attr:`~zeb.evaluation.exploitability.Budget.ppo_steps` steps: one from scratch, one from a
clone of the tuned scripted player of its side (a pursuer learns little from scratch, where
exploring costs the fuel it needs). Each saved policy then plays the target on the held-out
games of :mod:`zeb.evaluation.exploitability`, which gives the scripted responders and the
search beside them.
"""

from __future__ import annotations

from pathlib import Path

from zeb.core.game_spec import GameSpec
from zeb.core.sides import Side, side_of
from zeb.evaluation.exploitability import (
    BUDGET,
    PPO,
    PPO_CLONE,
    Budget,
    Response,
    held_out_response,
    tunable_of,
)
from zeb.policies.npz_file import load_policy
from zeb.train.runs import policy_file
from zeb.train.sb3.trainer import TrainConfig, train

__all__ = ["ppo_responses"]


def ppo_responses(
    target: str, side: Side | str, game: GameSpec, work: Path, budget: Budget = BUDGET
) -> list[Response]:
    """PPO's responses to ``target`` flying ``side``: from scratch and from a clone, each
    trained in a run folder under ``work`` (``scratch`` and ``clone``)."""
    target_side = side_of(side)
    responder = target_side.other
    clone = tunable_of(responder).name
    responses = []
    starts = (("scratch", None, "PPO", PPO), ("clone", clone, f"PPO from {clone}", PPO_CLONE))
    for folder, init, label, kind in starts:
        clone_steps = {} if budget.clone_steps is None else {"clone_steps": budget.clone_steps}
        config = TrainConfig(
            side=responder.role,
            opponent=target,
            steps=budget.ppo_steps,
            seed=budget.ppo_seed,
            scenario=game.scenario,
            settings=dict(game.settings),
            rules=game.rules,
            fuel_share_weight=game.fuel_share_weight,
            init=init,
            **clone_steps,
            checkpoints=1,
            held_out_games=0,
        )
        run = work / folder
        train(config, run)
        policy = load_policy(policy_file(run, responder.role), responder)
        responses.append(
            held_out_response(policy, label, kind, target, target_side, game, budget.held_out_games)
        )
    return responses
