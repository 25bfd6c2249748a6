"""Trained policies saved as plain NumPy archives, played without the framework that trained them.

A policy file (``.npz``) holds a multilayer perceptron from one agent's normalised observation to
the mean of its normalised action, and the two scales that connect it to the game's raw units:

- ``observation_scale`` (K,): raw observations are divided by it; its length K tells the
  observation kind the network reads (:mod:`zeb.core.observations`: 12 the game's, 18 the full);
- ``action_scale`` (): normalised actions, clipped to [-1, 1], are multiplied by it (km/s);
- ``weight_0``, ``bias_0``, ``weight_1``, ... : layers ``y = x @ weight.T + bias``, each but the
  last followed by ``activation`` (``"tanh"`` or ``"relu"``); the first 3 outputs of the last
  layer are the action.

:func:`save_policy` writes one and :func:`load_policy` reads it back as a vectorised policy.
"""

from __future__ import annotations

import os
from collections.abc import Sequence

import numpy as np
from numpy.typing import ArrayLike, NDArray

from zeb.core.observations import OBSERVATION_SIZES

__all__ = ["MLPPolicy", "load_policy", "save_policy"]

_ACTIVATIONS = {"tanh": np.tanh, "relu": lambda x: np.maximum(x, 0.0)}


class MLPPolicy:
    """A deterministic policy: raw observations (K,) or (N, K) to raw delta-v (3,) or (N, 3).

    K is the length of ``observation_scale``, the size of an observation kind, which
    :attr:`observation` names.
    """

    def __init__(
        self,
        layers: Sequence[tuple[NDArray[np.float64], NDArray[np.float64]]],
        activation: str,
        observation_scale: NDArray[np.float64],
        action_scale: float,
    ) -> None:
        if activation not in _ACTIVATIONS:
            raise ValueError(
                f"unknown activation {activation!r} (choose from {', '.join(_ACTIVATIONS)})"
            )
        if not layers:
            raise ValueError("a policy needs at least one layer")
        self.layers = [(np.asarray(w, np.float64), np.asarray(b, np.float64)) for w, b in layers]
        self.activation = activation
        self.observation_scale = np.asarray(observation_scale, np.float64).reshape(-1)
        size = self.observation_scale.size
        kinds = [kind for kind, kind_size in OBSERVATION_SIZES.items() if kind_size == size]
        if not kinds:
            raise ValueError(f"observation_scale holds {size} values, the size of no observation")
        self.observation = kinds[0]
        self.action_scale = float(action_scale)

    def __call__(self, observations: ArrayLike) -> NDArray[np.float64]:
        raw = np.asarray(observations, dtype=np.float64)
        size = self.observation_scale.size
        if raw.shape[-1:] != (size,) or raw.ndim > 2:
            raise ValueError(
                f"observations must have shape ({size},) or (N, {size}), got {raw.shape}"
            )
        x = raw / self.observation_scale
        act = _ACTIVATIONS[self.activation]
        for number, (weight, bias) in enumerate(self.layers):
            x = x @ weight.T + bias
            if number < len(self.layers) - 1:
                x = act(x)
        return np.clip(x[..., :3], -1.0, 1.0) * self.action_scale


def save_policy(path: str | os.PathLike[str], policy: MLPPolicy) -> None:
    """Write ``policy`` to ``path`` (a ``.npz`` file)."""
    arrays: dict[str, NDArray] = {
        "activation": np.array(policy.activation),
        "observation_scale": policy.observation_scale,
        "action_scale": np.array(policy.action_scale),
    }
    for number, (weight, bias) in enumerate(policy.layers):
        arrays[f"weight_{number}"] = weight
        arrays[f"bias_{number}"] = bias
    with open(path, "wb") as file:
        np.savez(file, **arrays)


def load_policy(path: str | os.PathLike[str]) -> MLPPolicy:
    """The policy saved at ``path``; raises ValueError if the file is not a policy file."""
    try:
        with np.load(path, allow_pickle=False) as archive:
            count = sum(1 for key in archive.files if key.startswith("weight_"))
            layers = [(archive[f"weight_{n}"], archive[f"bias_{n}"]) for n in range(count)]
            return MLPPolicy(
                layers,
                str(archive["activation"]),
                archive["observation_scale"],
                float(archive["action_scale"]),
            )
    except (KeyError, OSError, ValueError) as error:
        raise ValueError(f"{os.fspath(path)!r} is not a zeb policy file: {error}") from None
