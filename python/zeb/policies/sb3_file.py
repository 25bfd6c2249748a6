"""A policy trained with Stable-Baselines3, saved as a ``.zip``, played as a zeb policy.

Needs the ``train`` extra; :func:`zeb.policies.make_policy` imports this module only for a
``.zip`` name or ``ppo``.
"""

from __future__ import annotations

from importlib import resources
from pathlib import Path

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBSettings
from zeb.core.extras import require_training_extra
from zeb.core.observations import OBSERVATION_SIZES
from zeb.core.scales import action_scale, observation_scale
from zeb.core.sides import Side, side_of

__all__ = ["SavedPolicy", "shipped_policy_path"]


def shipped_policy_path(side: Side | str) -> Path:
    """The trained policy shipped in the package for ``side``."""
    return Path(str(resources.files("zeb.policies.trained") / f"ppo_{side_of(side).role}.zip"))


class SavedPolicy:
    """The SB3 model at ``path`` flying ``side`` in games with ``settings``, deterministically.

    Raises ValueError when there is no file at ``path`` or it holds a model of other
    observations, and ImportError without the ``train`` extra.

    Takes raw observations (K,) or (N, K) of the kind it was trained on (:attr:`observation`,
    told by the model's input size) and answers raw delta-v (3,) or (N, 3) in km/s, as the
    baselines of :mod:`zeb.policies` do; the model sees them in the normalised spaces of the
    environment it was trained in.
    """

    def __init__(self, path: str | Path, side: Side | str, settings: ZEBSettings) -> None:
        require_training_extra()
        from stable_baselines3 import PPO

        self.path = Path(path)
        if not self.path.is_file():
            raise ValueError(f"no saved policy at {str(self.path)!r}")
        self.model = PPO.load(self.path, device="cpu")
        shape = self.model.observation_space.shape
        kinds = [kind for kind, size in OBSERVATION_SIZES.items() if shape == (size,)]
        if not kinds:
            raise ValueError(f"{self.path} was not trained on zeb's observations")
        self.observation = kinds[0]
        self._divisor = observation_scale(settings, self.observation)
        self._action_factor = action_scale(settings, side)

    def __call__(self, observation: NDArray[np.float64]) -> NDArray[np.float64]:
        raw = np.asarray(observation, dtype=np.float64)
        seen = (raw / self._divisor).astype(np.float32)
        actions, _ = self.model.predict(seen, deterministic=True)
        return np.asarray(actions, dtype=np.float64) * self._action_factor
