"""Training agents with Stable-Baselines3: the ``train`` extra.

:class:`BatchVecEnv` is an SB3 ``VecEnv`` over :class:`zeb.BatchEnv` for either side;
:func:`zeb.train.sb3.trainer.train` is the engine of ``zeb train`` (the saved policies are read
by :mod:`zeb.policies.sb3_file`). Importing this package needs Stable-Baselines3 and PyTorch
(``pip install "zeb-orbital[train]"``).
"""

from __future__ import annotations

from zeb.core.extras import require_training_extra

require_training_extra()

from zeb.train.sb3.vec_env import BatchVecEnv  # noqa: E402

__all__ = ["BatchVecEnv"]
