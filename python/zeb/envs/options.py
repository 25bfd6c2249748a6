"""The keyword options that every single-game environment of a side takes, typed once."""

from __future__ import annotations

from typing import TypedDict

__all__ = ["EnvOptions"]


class EnvOptions(TypedDict, total=False):
    """``rules`` (:mod:`zeb.core.rules`, ``"zero_sum"`` by default), ``normalized_actions`` and
    ``normalized_observations`` (both True by default) and ``render_mode`` (None, ``"rgb_array"``
    or ``"human"``), as :class:`zeb.PursuitEvasionEnv` describes them."""

    rules: str
    normalized_actions: bool
    normalized_observations: bool
    render_mode: str | None
