"""The keyword options that the environments take, typed once, and read once."""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from typing import NamedTuple

from zeb.core.game_spec import GameOptions, GameSpec
from zeb.core.seeded_games import GamesOptions
from zeb.core.settings import SettingValue

__all__ = ["EnvOptions", "EnvSetup", "VectorEnvOptions", "check_options", "env_setup"]


class EnvOptions(GameOptions, total=False):
    """The game's options (:class:`~zeb.core.game_spec.GameOptions`: ``scenario``,
    ``rules``, ``fuel_share_weight``, ``observation``), ``normalized_actions`` and
    ``normalized_observations`` (both True by default), ``text_outcome`` (False by default)
    and ``render_mode`` (None, ``"rgb_array"`` or ``"human"``), as
    :class:`zeb.PursuitEvasionEnv` describes them."""

    normalized_actions: bool
    normalized_observations: bool
    text_outcome: bool
    render_mode: str | None


class VectorEnvOptions(GamesOptions, total=False):
    """The games' options (:class:`~zeb.core.seeded_games.GamesOptions`: ``scenario``,
    ``rules``, ``fuel_share_weight``, ``observation``, ``num_threads``),
    ``normalized_actions``, ``normalized_observations`` and ``text_outcome`` as for
    :class:`EnvOptions`, ``autoreset_mode`` (one of ``gymnasium.vector.AutoresetMode``, or its
    value) and ``render_mode`` (None or ``"rgb_array"``)."""

    normalized_actions: bool
    normalized_observations: bool
    text_outcome: bool
    autoreset_mode: object
    render_mode: str | None


_SEEN = ("normalized_actions", "normalized_observations")


class EnvSetup(NamedTuple):
    """A single-game environment's options, read: its game and how it is seen and drawn."""

    game: GameSpec
    normalized_actions: bool
    normalized_observations: bool
    text_outcome: bool
    render_mode: str | None


def check_options(owner: str, given: Iterable[str], options: type) -> None:
    """Raise TypeError, in one line naming ``owner`` and its options, for a key of ``given``
    that is not one of the TypedDict ``options``."""
    known = options.__optional_keys__ | options.__required_keys__  # type: ignore[attr-defined]
    unknown = sorted(set(given) - known)
    if unknown:
        # Python's own words for a bad keyword: clients that try an optional one and retry
        # without it match them (TorchRL's GymEnv passes frameskip).
        raise TypeError(
            f"{owner} got an unexpected keyword argument {unknown[0]!r}; its options are "
            f"{', '.join(sorted(known))}"
        )


def env_setup(
    owner: str, settings: Mapping[str, SettingValue] | None, options: EnvOptions
) -> EnvSetup:
    """The setup of ``settings`` and :class:`EnvOptions` ``options`` of environment class
    ``owner``, their defaults filled in.

    Raises TypeError for an unknown option, naming ``owner``'s, and ValueError for a bad value,
    as :class:`~zeb.core.game_spec.GameSpec` does.
    """
    check_options(owner, options, EnvOptions)
    game = dict(options)
    seen = {key: bool(game.pop(key, True)) for key in _SEEN}
    text_outcome = bool(game.pop("text_outcome", False))
    render_mode = game.pop("render_mode", None)
    return EnvSetup(
        GameSpec.of(settings, **game), render_mode=render_mode, text_outcome=text_outcome, **seen
    )
