"""The environments: one side against a policy, both sides (PettingZoo), and their vector forms."""

from zeb.envs.evader import EvaderEnv
from zeb.envs.pursuer import PursuerEnv
from zeb.envs.pursuit_evasion import PursuitEvasionEnv
from zeb.envs.vector import EvaderVectorEnv, PursuerVectorEnv

__all__ = [
    "EvaderEnv",
    "EvaderVectorEnv",
    "PursuerEnv",
    "PursuerVectorEnv",
    "PursuitEvasionEnv",
]
