"""One agent's view of the game through an environment: its spaces and their conversions.

Normalised actions (the default) lie in ``Box(-1, 1, (3,), float32)`` and are multiplied by the
agent's per-step maximum; raw actions are km/s in ``Box(-max, max, (3,), float64)``. Either way
the game limits the impulse's length (not each component) to the per-step maximum and the fuel
left, keeping its direction. Observations are of one kind (:mod:`zeb.core.observations`): the
game's 12 values by default, or the full 18. Normalised observations (the default) are float32,
the raw values divided by :func:`zeb.core.scales.observation_scale`; raw observations are
float64 km, km/s, rad and fractions. Infos hold numbers only, the outcome as its code; with
``text_outcome`` the outcome is its name instead, on the step that ends the episode only.
"""

from __future__ import annotations

from typing import Any

import numpy as np
from gymnasium import spaces
from numpy.typing import ArrayLike, NDArray

from _zeb_py import ZEBSettings
from zeb.core.game import AgentInfo
from zeb.core.observation_bounds import observation_bounds
from zeb.core.observations import GAME_OBSERVATION, observation_size
from zeb.core.rules import outcome_name, outcome_names
from zeb.core.scales import action_scale, observation_scale
from zeb.core.sides import Side

__all__ = ["AgentView"]


class AgentView:
    """The spaces of ``agent`` in a game with ``settings``, created once, and the conversions.

    ``observation`` is the kind the agent sees; raises ValueError for an unknown one.
    ``text_outcome`` gives the outcome in infos by name, not by code.
    """

    def __init__(
        self,
        settings: ZEBSettings,
        agent: Side | str,
        *,
        normalized_actions: bool = True,
        normalized_observations: bool = True,
        observation: str = GAME_OBSERVATION,
        text_outcome: bool = False,
    ) -> None:
        self._text_outcome = text_outcome
        max_dv = action_scale(settings, agent)
        self._action_factor = max_dv if normalized_actions else 1.0
        if normalized_actions:
            self.action_space = spaces.Box(-1.0, 1.0, (3,), np.float32)
        else:
            self.action_space = spaces.Box(-max_dv, max_dv, (3,), np.float64)

        size = observation_size(observation)
        self._observation_divisor = (
            observation_scale(settings, observation) if normalized_observations else None
        )
        dtype = np.float32 if normalized_observations else np.float64
        # Finite where the budgets and the time limit bound the orbits: see observation_bounds.
        low, high = observation_bounds(settings, agent, observation)
        if self._observation_divisor is not None:
            low, high = low / self._observation_divisor, high / self._observation_divisor
        self.observation_space = spaces.Box(low.astype(dtype), high.astype(dtype), (size,), dtype)

    @property
    def action_factor(self) -> float:
        """What an action in the agent's space is multiplied by to give km/s."""
        return self._action_factor

    @property
    def observation_divisor(self) -> NDArray[np.float64] | None:
        """What the raw observation is divided by before the cast to float32; None: raw."""
        return self._observation_divisor

    def raw_action(self, action: ArrayLike) -> NDArray[np.float64]:
        """The delta-v in km/s for the game; raises ValueError unless ``action`` holds 3 values."""
        return np.asarray(action, dtype=np.float64).reshape(3) * self._action_factor

    def report(self, info: AgentInfo) -> dict[str, Any]:
        """The environment's info from the game's ``info``: the same, or with the outcome's
        name on the step that ends the episode and no outcome before (``text_outcome``)."""
        if not self._text_outcome:
            return dict(info)
        named: dict[str, Any] = dict(info)
        code = named.pop("outcome")
        if code:
            named["outcome"] = outcome_name(code)
        return named

    def report_batch(self, codes: NDArray[np.int8], rows: NDArray[np.bool_]) -> dict[str, NDArray]:
        """The outcome entries of a vector environment's infos for a batch's outcome ``codes``:
        the codes, masked by ``rows`` under ``_outcome``; or with ``text_outcome`` the names of
        the episodes that ended, masked by ``_outcome``, and none when no episode ended. The
        codes are ``int``, as ``gymnasium.vector.SyncVectorEnv`` gathers the single infos'."""
        if not self._text_outcome:
            return {"outcome": codes.astype(int), "_outcome": rows.copy()}
        if not codes.any():
            return {}
        return {"outcome": outcome_names(codes), "_outcome": codes != 0}

    def observe(self, raw: NDArray[np.float64]) -> NDArray:
        """The agent's observation in its space, from its raw row of its kind."""
        if self._observation_divisor is None:
            return raw.copy()
        return (raw / self._observation_divisor).astype(np.float32)
