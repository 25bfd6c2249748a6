"""What every single-game environment shares: its game, the picture of it, copies."""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

from zeb.core.copies import IndependentCopies
from zeb.core.game import Game
from zeb.core.game_spec import GameSpec
from zeb.viz.render import EpisodeRenderer

__all__ = ["RenderedGame"]


class RenderedGame(IndependentCopies):
    """Mixin: a :class:`~zeb.core.game.Game` seeded as environments seed, drawn on request.

    The game plays a :class:`~zeb.core.game_spec.GameSpec`, and records its track only when
    there is something to draw.
    """

    scenario: str
    """The scenario played (:data:`zeb.core.scenarios.SCENARIOS`)."""

    def _start_game(self, game: GameSpec, render_mode: str | None) -> None:
        self._renderer = EpisodeRenderer(render_mode)
        self.game = Game(
            game.game_settings,
            game.rules,
            observation=game.observation,
            fuel_share_weight=game.fuel_share_weight,
            record_track=render_mode is not None,
            entropy_seed=True,
        )
        self.render_mode = render_mode
        self.scenario = game.scenario

    def render(self, mode: str | None = None) -> NDArray[np.uint8] | None:
        """The episode so far as :attr:`render_mode` draws it (see :class:`EpisodeRenderer`).

        ``mode``, which some wrappers pass (RLlib's), must be None or :attr:`render_mode`.
        """
        return self._renderer.render(self.game.track, self.game.settings, mode)

    def close(self) -> None:
        self._renderer.close()

    def _refresh(self) -> None:
        """Redraw the window of the "human" mode; call after every reset and step."""
        self._renderer.refresh(self.game.track, self.game.settings)
