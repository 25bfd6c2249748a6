"""The keyword options that the environments of a side take, typed once."""

from __future__ import annotations

from typing import TypedDict

__all__ = ["EnvOptions", "VectorEnvOptions"]


class EnvOptions(TypedDict, total=False):
    """``scenario`` (:mod:`zeb.core.scenarios`, ``"default"`` by default), ``rules``
    (:mod:`zeb.core.rules`, ``"zero_sum"`` by default) and its ``fuel_share_weight`` (0 by
    default), ``observation`` (:mod:`zeb.core.observations`, ``"game"`` by default),
    ``normalized_actions`` and ``normalized_observations`` (both True by default) and
    ``render_mode`` (None, ``"rgb_array"`` or ``"human"``), as :class:`zeb.PursuitEvasionEnv`
    describes them."""

    scenario: str
    rules: str
    fuel_share_weight: float
    observation: str
    normalized_actions: bool
    normalized_observations: bool
    render_mode: str | None


class VectorEnvOptions(TypedDict, total=False):
    """``scenario``, ``rules``, ``fuel_share_weight``, ``observation``, ``normalized_actions``
    and ``normalized_observations`` as for :class:`EnvOptions`, and ``num_threads``, the batch's
    worker threads (the number of cores by default)."""

    scenario: str
    rules: str
    fuel_share_weight: float
    observation: str
    normalized_actions: bool
    normalized_observations: bool
    num_threads: int | None
