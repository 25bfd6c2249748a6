"""zeb: a fast, exact orbital pursuit-evasion game for reinforcement learning."""

import gymnasium as _gymnasium

from _zeb_py import __version__
from zeb import policies
from zeb.batch import BatchEnv
from zeb.evader import EvaderEnv
from zeb.pursuer import PursuerEnv
from zeb.pursuit_evasion import PursuitEvasionEnv
from zeb.vector_env import EvaderVectorEnv, PursuerVectorEnv

_gymnasium.register(id="zeb/Pursuer-v0", entry_point="zeb.pursuer:PursuerEnv")
_gymnasium.register(id="zeb/Evader-v0", entry_point="zeb.evader:EvaderEnv")

__all__ = [
    "BatchEnv",
    "EvaderEnv",
    "EvaderVectorEnv",
    "PursuerEnv",
    "PursuerVectorEnv",
    "PursuitEvasionEnv",
    "__version__",
    "policies",
]
