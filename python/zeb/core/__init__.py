"""The game itself: settings, rules, the two sides, one game, a batch of games, orbital tools.

Everything above this package (environments, policies, evaluation, training) reads these
facts from here; nothing here imports from the rest of ``zeb``.
"""

from zeb.core import orbit
from zeb.core.batch import BatchEnv
from zeb.core.game import Game
from zeb.core.settings import SETTING_KEYS, make_settings

__all__ = ["SETTING_KEYS", "BatchEnv", "Game", "make_settings", "orbit"]
