"""zeb: a fast, exact orbital pursuit-evasion game for reinforcement learning."""

import gymnasium as _gymnasium

from _zeb_py import __version__
from zeb import policies
from zeb.core import orbit
from zeb.core.batch import BatchEnv
from zeb.envs import (
    EvaderEnv,
    EvaderVectorEnv,
    PursuerEnv,
    PursuerVectorEnv,
    PursuitEvasionEnv,
)

_gymnasium.register(
    id="zeb/Pursuer-v0",
    entry_point="zeb.envs.pursuer:PursuerEnv",
    vector_entry_point="zeb.envs.vector:PursuerVectorEnv",
)
_gymnasium.register(
    id="zeb/Evader-v0",
    entry_point="zeb.envs.evader:EvaderEnv",
    vector_entry_point="zeb.envs.vector:EvaderVectorEnv",
)

__all__ = [
    "BatchEnv",
    "EvaderEnv",
    "EvaderVectorEnv",
    "PursuerEnv",
    "PursuerVectorEnv",
    "PursuitEvasionEnv",
    "__version__",
    "orbit",
    "policies",
]
