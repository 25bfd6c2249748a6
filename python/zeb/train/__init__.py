"""Training: one side with Stable-Baselines3 (``zeb.train.sb3``), both on Ray (``zeb.train.ray``).

Each subpackage needs its extra (``train``, ``ray``); importing this one needs none.
"""
