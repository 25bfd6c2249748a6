"""Training agents with Stable-Baselines3: the ``zeb[train]`` extra.

:class:`BatchVecEnv` is an SB3 ``VecEnv`` over :class:`zeb.BatchEnv` for either side;
:func:`zeb.training.trainer.train` is the engine of ``zeb train``; :class:`SavedPolicy` plays a
saved SB3 model as a zeb policy. Importing this package needs Stable-Baselines3 and PyTorch
(``pip install "zeb[train]"``).
"""

from __future__ import annotations

from zeb.training.requirements import require_training_extra

require_training_extra()

from zeb.training.saved_policy import SavedPolicy  # noqa: E402
from zeb.training.vec_env import BatchVecEnv  # noqa: E402

__all__ = ["BatchVecEnv", "SavedPolicy"]
