"""Starting PPO from a policy instead of from scratch: ``zeb train --init``.

From scratch, a pursuer in a contested game almost never captures, so PPO gets no signal to
learn from. Two starts get past that:

- :func:`load_initial_weights`: the weights of a policy saved by ``zeb train`` (``.zip``), the
  same side, observation and network, so a run goes on from where another one ended (in
  another scenario, against another opponent, under other rules);
- :func:`clone_policy`: behaviour cloning of any other policy of the side, a scripted one
  above all. The expert flies the learner's
  side of the run's own games against the run's opponent; the network's mean action is fitted
  to the expert's actions, and its value to the discounted returns the expert earned, so PPO's
  first updates start from a critic that knows the games, not from noise.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any

import numpy as np
import torch
from numpy.typing import NDArray
from stable_baselines3 import PPO

from zeb.core.sides import side_of
from zeb.policies import check_policy_name, make_policy, seen_by
from zeb.policies.sb3_file import read_policy_weights
from zeb.train.sb3.vec_env import BatchVecEnv

__all__ = [
    "CLONE_LOG_STD",
    "CLONE_SEED_OFFSET",
    "CloneReport",
    "clone_policy",
    "initial_weights",
    "load_initial_weights",
]

CLONE_SEED_OFFSET = 7_000_003
"""The expert's games are the run's seed plus this, so they are not the games PPO then plays."""
CLONE_LOG_STD = -3.5
"""The log of the actions' spread after cloning, normalised units: PPO explores close to the
copy. Every step's noise is thrust, which costs fuel: cloned from ``closing`` and trained 2M
to 4M steps against ``passive,random``, the pursuer ran dry in 2 or 3 of 200 games against
``random`` from e^-2 (three seeds), in none from e^-3 or e^-3.5, and from e^-3.5 it also
spent the least."""
_MINIBATCH = 2048
_LEARNING_RATE = 1e-3


@dataclass(frozen=True)
class CloneReport:
    """What :func:`clone_policy` saw and fitted."""

    expert: str
    samples: int
    """Steps of the expert's games that the network was fitted to."""
    episodes: int
    """Episodes the expert finished."""
    expert_capture_rate: float
    action_rms_error: float
    """Root mean square of the fitted mean action minus the expert's, normalised units, over
    every sample after the last epoch."""


def initial_weights(path: str | os.PathLike[str], side: str, observation: str) -> dict[str, Any]:
    """The weights of the ``.zip`` policy at ``path``, checked to start a run of ``side`` on
    ``observation``.

    Raises ValueError, in one line, when the file is not a policy saved by ``zeb train`` or
    flies another side or sees another observation.
    """
    manifest, state = read_policy_weights(path)
    name = repr(os.fspath(path))
    if manifest.side is not side_of(side):
        raise ValueError(f"--init: {name} flies the {manifest.side.role}, not the {side}")
    if manifest.observation != observation:
        raise ValueError(
            f"--init: {name} sees the {manifest.observation!r} observation, not {observation!r}"
        )
    return state


def load_initial_weights(
    model: PPO, path: str | os.PathLike[str], side: str, observation: str
) -> None:
    """Give ``model`` the weights of the ``.zip`` policy at ``path``.

    Raises ValueError, in one line, when the file is not a policy saved by ``zeb train`` or
    flies another side, sees another observation or has another network than ``model``.
    """
    state = initial_weights(path, side, observation)
    name = repr(os.fspath(path))
    own = model.policy.state_dict()
    shapes = {key: tuple(value.shape) for key, value in own.items()}
    if {key: tuple(value.shape) for key, value in state.items()} != shapes:
        raise ValueError(f"--init: {name} has another network than this run's")
    model.policy.load_state_dict(state)


def clone_policy(
    model: PPO,
    expert: str,
    steps: int,
    seed: int,
    epochs: int = 10,
    log_std: float = CLONE_LOG_STD,
) -> CloneReport:
    """Fit ``model``'s policy to the policy named ``expert`` over ``steps`` game steps.

    The games are those of ``model``'s environment (a :class:`BatchVecEnv`), seeded from
    ``seed`` + :data:`CLONE_SEED_OFFSET`; afterwards the environment is seeded with ``seed``
    again, so PPO plays the games it would have played without the cloning. The actions'
    spread is set to ``log_std`` (natural log, normalised units): small, so PPO explores
    around the expert. Raises ValueError for a name that is not a policy of the learner's side.
    """
    env = model.get_env()
    if not isinstance(env, BatchVecEnv):
        raise TypeError("clone_policy needs a model whose environment is a BatchVecEnv")
    check_policy_name(expert, env.side)
    observations, actions, returns, report = _expert_games(env, expert, steps, seed, model.gamma)
    error = _fit(model, observations, actions, returns, epochs)
    with torch.no_grad():
        model.policy.log_std.fill_(log_std)
    env.seed(seed)
    return CloneReport(expert, len(observations), report[0], report[1], error)


def _expert_games(
    env: BatchVecEnv, expert_name: str, steps: int, seed: int, gamma: float
) -> tuple[NDArray[np.float32], NDArray[np.float32], NDArray[np.float32], tuple[int, float]]:
    """The expert's normalised observations, actions and returns in finished episodes."""
    expert = make_policy(expert_name, env.side, env.game_spec, seed=seed)
    rounds = max(1, steps // env.num_envs)
    env.seed(seed + CLONE_SEED_OFFSET)
    observation = env.reset()
    expert.reset(seed + CLONE_SEED_OFFSET)
    factor, side = env.action_factor, side_of(env.side).index
    shape = (rounds, env.num_envs)
    observations = np.empty((*shape, observation.shape[1]), dtype=np.float32)
    actions = np.empty((*shape, 3), dtype=np.float32)
    rewards = np.empty(shape)
    dones = np.zeros(shape, dtype=bool)
    captures = []
    for t in range(rounds):
        seen = seen_by(expert, env.raw_observations())
        raw = np.asarray(expert(seen), dtype=np.float64)
        # The action space holds impulses up to the per-step maximum: longer ones are shortened.
        length = np.linalg.norm(raw, axis=1, keepdims=True)
        commanded = raw * np.minimum(
            1.0, np.divide(factor, length, out=np.ones_like(length), where=length > 0)
        )
        fuel = env.batch.status().fuel_left[:, side]
        observations[t] = observation
        observation, rewards[t], dones[t], infos = env.step(commanded / factor)
        # What the game applied, as it reports it: the impulse shortened to the fuel it had,
        # whose length is the fuel it spent (none inside the environment's dead zone).
        assert env.last_step is not None
        spent = (fuel - env.last_step.report.fuel_left[:, side])[:, None]
        length = np.linalg.norm(commanded, axis=1, keepdims=True)
        shortened = np.divide(spent, length, out=np.zeros_like(length), where=length > 0)
        actions[t] = commanded * shortened / factor
        ended = np.flatnonzero(dones[t])
        if len(ended):
            captures += [infos[i]["episode"]["capture"] for i in ended]
            expert.reset(rows=ended)
    returns = np.zeros(shape)
    following = np.zeros(env.num_envs)
    for t in range(rounds - 1, -1, -1):
        following = rewards[t] + gamma * following * ~dones[t]
        returns[t] = following
    # A step counts once its episode has ended within the collection, so its return is whole.
    finished = np.flip(np.logical_or.accumulate(np.flip(dones, 0), 0), 0)
    report = (len(captures), float(np.mean(captures)) if captures else 0.0)
    return (
        observations[finished],
        actions[finished],
        returns[finished].astype(np.float32),
        report,
    )


def _fit(
    model: PPO,
    observations: NDArray[np.float32],
    actions: NDArray[np.float32],
    returns: NDArray[np.float32],
    epochs: int,
) -> float:
    """Regress the policy's mean on the actions and its value on the returns; the RMS error."""
    policy = model.policy
    obs, target, value_target = (torch.as_tensor(x) for x in (observations, actions, returns))
    # The value's loss in units of the returns' spread, so neither loss drowns the other.
    value_scale = float(returns.std()) or 1.0
    parameters = [p for name, p in policy.named_parameters() if name != "log_std"]
    optimiser = torch.optim.Adam(parameters, lr=_LEARNING_RATE)
    generator = torch.Generator().manual_seed(0)
    for _ in range(epochs):
        for rows in torch.randperm(len(obs), generator=generator).split(_MINIBATCH):
            mean, value = _heads(model, obs[rows])
            loss = torch.nn.functional.mse_loss(mean, target[rows]) + torch.nn.functional.mse_loss(
                value / value_scale, value_target[rows] / value_scale
            )
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
    with torch.no_grad():
        mean, _ = _heads(model, obs)
        return float(torch.sqrt(torch.mean((mean - target) ** 2)))


def _heads(model: PPO, observations: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
    """The policy's mean action and value for a batch of observations."""
    policy = model.policy
    latent_pi, latent_vf = policy.mlp_extractor(policy.extract_features(observations))
    return policy.action_net(latent_pi), policy.value_net(latent_vf).squeeze(-1)
