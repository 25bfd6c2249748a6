"""The engines of every batched adapter, in C++: N games of one side against a policy
(:class:`SideEngine`), and of both sides flown by policies (:class:`PairEngine`)."""

from zeb.engine.pair_engine import PairEngine
from zeb.engine.side_engine import (
    AUTORESET_MODES,
    DISABLED,
    NEXT_STEP,
    SAME_STEP,
    SideEngine,
    SideStep,
)

__all__ = [
    "AUTORESET_MODES",
    "DISABLED",
    "NEXT_STEP",
    "SAME_STEP",
    "PairEngine",
    "SideEngine",
    "SideStep",
]
