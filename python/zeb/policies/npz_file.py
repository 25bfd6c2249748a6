"""Trained policies saved as plain NumPy archives, played without the framework that trained them.

A policy file (``.npz``) holds a multilayer perceptron from one agent's normalised observation to
the mean of its normalised action, and the two scales that connect it to the game's raw units:

- ``observation_scale`` (K,): raw observations of the policy's kind are divided by it;
- ``action_scale`` (): normalised actions, clipped to [-1, 1], are multiplied by it (km/s);
- ``weight_0``, ``bias_0``, ``weight_1``, ... : layers ``y = x @ weight.T + bias``, each but the
  last followed by ``activation`` (``"tanh"`` or ``"relu"``); the first 3 outputs of the last
  layer are the action;
- ``side``, ``observation``, ``scenario``: strings, as in a ``.zip`` policy's manifest
  (:mod:`zeb.policies.manifest`). A file without a side (written by older versions) flies
  either side; without the other two it observes ``"game"`` in the ``"default"`` scenario.

Every entry is a plain array: the file is read with ``allow_pickle=False``, so it holds nothing
that could run. :func:`save_policy` writes one and :func:`load_policy` reads it back as a
vectorised policy.
"""

from __future__ import annotations

import os
import zipfile
from collections.abc import Sequence

import numpy as np
from numpy.typing import ArrayLike, NDArray

from zeb.core.observations import GAME_OBSERVATION
from zeb.core.sides import Side, side_of
from zeb.policies.manifest import (
    ACTION_SIZE,
    ACTIVATIONS,
    OBSERVATION_SIZES,
    SCENARIOS,
    check_choice,
    check_side,
)

__all__ = ["MLPPolicy", "load_policy", "save_policy"]

_SCALES_AND_ACTIVATION = ("activation", "observation_scale", "action_scale")


class MLPPolicy:
    """A deterministic policy: raw observations (K,) or (N, K) to raw delta-v (3,) or (N, 3).

    K is the length of an observation of the kind ``observation`` (:mod:`zeb.core.observations`),
    12 for the game's.

    ``side`` is the side it was trained for (None: either), ``observation`` and ``scenario``
    what it observes and where (see :mod:`zeb.policies.manifest`). Raises ValueError when the
    layers do not chain from the observation to at least the 3 numbers of an action.
    """

    def __init__(
        self,
        layers: Sequence[tuple[NDArray[np.float64], NDArray[np.float64]]],
        activation: str,
        observation_scale: NDArray[np.float64],
        action_scale: float,
        *,
        side: Side | str | None = None,
        observation: str = GAME_OBSERVATION,
        scenario: str = "default",
    ) -> None:
        self.activation = check_choice("activation", activation, ACTIVATIONS)
        if not layers:
            raise ValueError("a policy needs at least one layer")
        self.observation = check_choice("observation", observation, OBSERVATION_SIZES)
        self.scenario = check_choice("scenario", scenario, SCENARIOS)
        self.side = None if side is None else side_of(side)
        self.layers = [(np.asarray(w, np.float64), np.asarray(b, np.float64)) for w, b in layers]
        _check_chain(self.layers, OBSERVATION_SIZES[observation])
        self.observation_scale = np.asarray(observation_scale, np.float64).reshape(
            OBSERVATION_SIZES[observation]
        )
        self.action_scale = float(action_scale)

    def __call__(self, observations: ArrayLike) -> NDArray[np.float64]:
        raw = np.asarray(observations, dtype=np.float64)
        size = self.observation_scale.size
        if raw.shape[-1:] != (size,) or raw.ndim > 2:
            raise ValueError(
                f"observations must have shape ({size},) or (N, {size}), got {raw.shape}"
            )
        x = raw / self.observation_scale
        act = ACTIVATIONS[self.activation]
        for number, (weight, bias) in enumerate(self.layers):
            x = x @ weight.T + bias
            if number < len(self.layers) - 1:
                x = act(x)
        return np.clip(x[..., :3], -1.0, 1.0) * self.action_scale


def _check_chain(layers: Sequence[tuple[NDArray, NDArray]], inputs: int) -> None:
    width = inputs
    for number, (weight, bias) in enumerate(layers):
        if weight.ndim != 2 or weight.shape[1] != width or bias.shape != weight.shape[:1]:
            raise ValueError(
                f"layer {number} takes {width} inputs, but its weight has shape "
                f"{weight.shape} and its bias {bias.shape}"
            )
        width = weight.shape[0]
    if width < ACTION_SIZE:
        raise ValueError(f"the last layer gives {width} outputs, fewer than an action's 3")


def save_policy(path: str | os.PathLike[str], policy: MLPPolicy) -> None:
    """Write ``policy`` to ``path`` (a ``.npz`` file)."""
    arrays: dict[str, NDArray] = {
        "activation": np.array(policy.activation),
        "observation_scale": policy.observation_scale,
        "action_scale": np.array(policy.action_scale),
        "observation": np.array(policy.observation),
        "scenario": np.array(policy.scenario),
    }
    if policy.side is not None:
        arrays["side"] = np.array(policy.side.role)
    for number, (weight, bias) in enumerate(policy.layers):
        arrays[f"weight_{number}"] = weight
        arrays[f"bias_{number}"] = bias
    with open(path, "wb") as file:
        np.savez(file, **arrays)


def load_policy(path: str | os.PathLike[str], side: Side | str | None = None) -> MLPPolicy:
    """The policy saved at ``path``, to fly ``side`` (None: the side it records, if any).

    Raises ValueError, in one line, if the file is not a policy file or records the other side.
    """
    name = repr(os.fspath(path))
    if not os.path.isfile(path):
        raise ValueError(f"no saved policy at {name}")
    try:
        policy = _read(path)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{name} is not a zeb policy file: {error}") from None
    if side is not None:
        check_side(path, policy.side, side)
    return policy


def _read(path: str | os.PathLike[str]) -> MLPPolicy:
    try:
        archive = np.load(path, allow_pickle=False)
        if not isinstance(archive, np.lib.npyio.NpzFile):
            raise ValueError("one array, not an archive")
        with archive:
            arrays = {key: archive[key] for key in archive.files}
    except (EOFError, OSError, ValueError, zipfile.BadZipFile):
        # NumPy's own texts would advise allow_pickle, never an answer for a file from elsewhere.
        raise ValueError("it is not a NumPy .npz archive of plain arrays") from None
    count = max(1, sum(1 for key in arrays if key.startswith("weight_")))
    layer_keys = [f"{kind}_{n}" for n in range(count) for kind in ("weight", "bias")]
    missing = [key for key in (*_SCALES_AND_ACTIVATION, *layer_keys) if key not in arrays]
    if missing:
        raise ValueError(f"it lacks {', '.join(missing)}")
    layers = [(arrays[f"weight_{n}"], arrays[f"bias_{n}"]) for n in range(count)]
    labels = {key: str(arrays[key]) for key in ("side", "observation", "scenario") if key in arrays}
    return MLPPolicy(
        layers,
        str(arrays["activation"]),
        arrays["observation_scale"],
        float(arrays["action_scale"]),
        **labels,
    )
