"""The engine of every batched adapter: N games of one side against a policy, in C++."""

from zeb.engine.side_engine import (
    AUTORESET_MODES,
    DISABLED,
    NEXT_STEP,
    SAME_STEP,
    SideEngine,
    SideStep,
)

__all__ = ["AUTORESET_MODES", "DISABLED", "NEXT_STEP", "SAME_STEP", "SideEngine", "SideStep"]
