"""What every single-game environment shares: its game, the picture of it, copies."""

from __future__ import annotations

from collections.abc import Mapping

import numpy as np
from numpy.typing import NDArray

from zeb.core.copies import IndependentCopies
from zeb.core.game import Game
from zeb.core.settings import SettingValue
from zeb.viz.render import EpisodeRenderer

__all__ = ["RenderedGame"]


class RenderedGame(IndependentCopies):
    """Mixin: a :class:`~zeb.core.game.Game` seeded as environments seed, drawn on request.

    The game records its track only when there is something to draw.
    """

    def _start_game(
        self,
        settings: Mapping[str, SettingValue] | None,
        rules: str,
        fuel_share_weight: float,
        observation: str,
        render_mode: str | None,
    ) -> None:
        self._renderer = EpisodeRenderer(render_mode)
        self.game = Game(
            settings,
            rules,
            observation=observation,
            fuel_share_weight=fuel_share_weight,
            record_track=render_mode is not None,
            entropy_seed=True,
        )
        self.render_mode = render_mode

    def render(self) -> NDArray[np.uint8] | None:
        return self._renderer.render(self.game)

    def close(self) -> None:
        self._renderer.close()
