"""Whether the optional training packages are installed, and what to install if not."""

from __future__ import annotations

import importlib.util

__all__ = ["INSTALL_HINT", "missing_training_packages", "require_torch", "require_training_extra"]

_PACKAGES = ("stable_baselines3", "torch", "tensorboard")
INSTALL_HINT = (
    "training needs the train extra: in the zeb checkout, first PyTorch's CPU build "
    "(pip install torch --index-url https://download.pytorch.org/whl/cpu), "
    'then pip install "zeb-orbital[train]"'
)


def missing_training_packages() -> list[str]:
    """The training packages that cannot be imported, in install order."""
    return [name for name in _PACKAGES if importlib.util.find_spec(name) is None]


def require_training_extra() -> None:
    """Raise ImportError with :data:`INSTALL_HINT` unless every training package is there."""
    missing = missing_training_packages()
    if missing:
        raise ImportError(f"{INSTALL_HINT} (missing: {', '.join(missing)})")


def require_torch(purpose: str) -> None:
    """Raise ImportError saying that ``purpose`` needs PyTorch, unless it can be imported.

    Reading a ``.zip`` policy needs PyTorch alone, not the rest of the train extra.
    """
    if importlib.util.find_spec("torch") is None:
        raise ImportError(
            f"{purpose} needs PyTorch (pip install torch --index-url "
            "https://download.pytorch.org/whl/cpu), or play the policy's .npz export"
        )
