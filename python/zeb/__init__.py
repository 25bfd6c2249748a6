"""zeb: a fast, exact orbital pursuit-evasion game for reinforcement learning."""

from _zeb_py import __version__
from zeb import policies
from zeb.core import orbit, scenarios
from zeb.core.batch import BatchEnv
from zeb.envs import (
    EvaderEnv,
    EvaderVectorEnv,
    PursuerEnv,
    PursuerVectorEnv,
    PursuitEvasionEnv,
)
from zeb.envs.registration import register_environments

register_environments()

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
    "scenarios",
]
