"""A policy trained with Stable-Baselines3, saved as a ``.zip``, played as a zeb policy."""

from __future__ import annotations

from importlib import resources
from pathlib import Path

import numpy as np
from numpy.typing import NDArray
from stable_baselines3 import PPO

from _zeb_py import ZEBSettings
from zeb.agent_view import AgentView

__all__ = ["SavedPolicy", "shipped_policy_path"]


def shipped_policy_path(agent: str) -> Path:
    """The trained policy shipped in the package for ``agent`` ("red_sat" or "blue_sat")."""
    role = "pursuer" if agent == "red_sat" else "evader"
    return Path(str(resources.files("zeb.trained") / f"ppo_{role}.zip"))


class SavedPolicy:
    """The SB3 model at ``path`` flying ``agent`` in games with ``settings``, deterministically.

    ``agent`` is "red_sat" or "blue_sat". Raises ValueError when there is no file at ``path``
    or it holds a model of other observations.

    Takes raw observations (12,) or (N, 12) and answers raw delta-v (3,) or (N, 3) in km/s, as
    the baselines of :mod:`zeb.policies` do; the model sees them in the normalised spaces of
    the environment it was trained in.
    """

    def __init__(
        self,
        path: str | Path,
        agent: str,
        settings: ZEBSettings,
    ) -> None:
        self.path = Path(path)
        if not self.path.is_file():
            raise ValueError(f"no saved policy at {str(self.path)!r}")
        self.model = PPO.load(self.path, device="cpu")
        self._view = AgentView(settings, agent)
        if self.model.observation_space.shape != self._view.observation_space.shape:
            raise ValueError(f"{self.path} was not trained on zeb's observations")

    def __call__(self, observation: NDArray[np.float64]) -> NDArray[np.float64]:
        raw = np.asarray(observation, dtype=np.float64)
        actions, _ = self.model.predict(self._view.observe(raw), deterministic=True)
        return np.asarray(actions, dtype=np.float64) * self._view.action_factor
