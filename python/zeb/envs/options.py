"""The keyword options that the environments of a side take, typed once."""

from __future__ import annotations

from zeb.core.game_spec import GameOptions
from zeb.core.seeded_games import GamesOptions

__all__ = ["EnvOptions", "VectorEnvOptions"]


class EnvOptions(GameOptions, total=False):
    """The game's options (:class:`~zeb.core.game_spec.GameOptions`: ``scenario``,
    ``rules``, ``fuel_share_weight``, ``observation``), ``normalized_actions`` and
    ``normalized_observations`` (both True by default) and ``render_mode`` (None,
    ``"rgb_array"`` or ``"human"``), as :class:`zeb.PursuitEvasionEnv` describes them."""

    normalized_actions: bool
    normalized_observations: bool
    render_mode: str | None


class VectorEnvOptions(GamesOptions, total=False):
    """The games' options (:class:`~zeb.core.seeded_games.GamesOptions`: ``scenario``,
    ``rules``, ``fuel_share_weight``, ``observation``, ``num_threads``), and
    ``normalized_actions`` and ``normalized_observations`` as for :class:`EnvOptions`."""

    normalized_actions: bool
    normalized_observations: bool
