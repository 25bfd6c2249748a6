"""zeb: a fast, exact orbital pursuit-evasion game for reinforcement learning."""

__version__ = "0.1.0"

import gymnasium as _gymnasium

from zeb import policies
from zeb.pursuer import PursuerEnv
from zeb.pursuit_evasion import PursuitEvasionEnv

_gymnasium.register(id="zeb/Pursuer-v0", entry_point="zeb.pursuer:PursuerEnv")

__all__ = ["PursuerEnv", "PursuitEvasionEnv", "__version__", "policies"]
