"""zeb: a fast, exact orbital pursuit-evasion game for reinforcement learning."""

__version__ = "0.1.0"

__all__ = ["__version__"]
