"""Trained policies shipped with zeb (SB3 .zip files), selectable as ``ppo``."""
