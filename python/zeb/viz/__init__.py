"""Pictures: episodes, replays, learning curves and tournament heat maps."""

from zeb.viz.heatmap import save_tournament_heat_maps
from zeb.viz.learning_curve import save_learning_curve
from zeb.viz.render import EpisodeRenderer, save_episode_plot
from zeb.viz.video import save_episode_video

__all__ = [
    "EpisodeRenderer",
    "save_episode_plot",
    "save_episode_video",
    "save_learning_curve",
    "save_tournament_heat_maps",
]
