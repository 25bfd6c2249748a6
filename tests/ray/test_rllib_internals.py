"""Every private name and episode internal of RLlib that zeb.train.ray.rllib_internals uses is
still there, as it uses it. After an RLlib upgrade a failure names the member and the version:
adapt that one module to it.

Reads RLlib's classes and code only; starts no Ray.
"""

from __future__ import annotations

import inspect
import re
from typing import Callable

import pytest

pytest.importorskip("ray.rllib")

import ray  # noqa: E402
from ray.rllib.env.env_runner import EnvRunner  # noqa: E402
from ray.rllib.env.multi_agent_env_runner import MultiAgentEnvRunner  # noqa: E402
from ray.rllib.env.multi_agent_episode import MultiAgentEpisode  # noqa: E402

RUNNER = "MultiAgentEnvRunner"


def _keywords(function: Callable, *names: str) -> str | None:
    """None if ``function`` takes the parameters ``names``, else what it takes."""
    taken = list(inspect.signature(function).parameters)[1:]  # without self
    return None if taken[: len(names)] == list(names) else f"takes {taken}, not {list(names)}"


def _attribute(owner: type, name: str) -> Callable[[], str | None]:
    """A check that ``owner``'s own code still sets or reads ``self.<name>``."""
    used = re.compile(rf"self\.{name}\b")
    return lambda: None if used.search(inspect.getsource(owner)) else "is no longer in its code"


def _sample() -> str | None:
    if "self._sample(" not in inspect.getsource(MultiAgentEnvRunner.sample):
        return "is no longer what sample() calls"
    names = ("num_timesteps", "num_episodes", "explore", "random_actions", "force_reset")
    return _keywords(MultiAgentEnvRunner._sample, *names)


def _lookback_buffer() -> str | None:
    try:
        from ray.rllib.env.utils.infinite_lookback_buffer import InfiniteLookbackBuffer
    except ImportError as error:
        return f"cannot be imported ({error})"
    return None if InfiniteLookbackBuffer([3, 4]).data == [3, 4] else "does not hold its data"


def _episode_map(name: str) -> Callable[[], str | None]:
    return lambda: (
        None
        if isinstance(getattr(MultiAgentEpisode(), name, None), dict)
        else "is no longer a dict of each agent's"
    )


# (name, where, check): what rllib_internals reads, calls or sets, and how it is checked.
MEMBERS = [
    ("_sample", RUNNER, _sample),
    ("_seed", "EnvRunner", _attribute(EnvRunner, "_seed")),
    ("_needs_initial_reset", RUNNER, _attribute(MultiAgentEnvRunner, "_needs_initial_reset")),
    ("_weights_seq_no", RUNNER, _attribute(MultiAgentEnvRunner, "_weights_seq_no")),
    (
        "_log_episode_metrics",
        RUNNER,
        lambda: _keywords(
            MultiAgentEnvRunner._log_episode_metrics,
            *("length", "ret", "sec", "agents", "modules", "agent_steps"),
        ),
    ),
    (
        "_log_env_steps",
        "EnvRunner",
        lambda: _keywords(EnvRunner._log_env_steps, "metric", "num_steps"),
    ),
    (
        "_metrics_num_env_steps_sampled",
        "EnvRunner",
        _attribute(EnvRunner, "_metrics_num_env_steps_sampled"),
    ),
    ("agent_t_started", "MultiAgentEpisode", _episode_map("agent_t_started")),
    ("env_t_to_agent_t", "MultiAgentEpisode", _episode_map("env_t_to_agent_t")),
    ("InfiniteLookbackBuffer", "ray.rllib.env.utils.infinite_lookback_buffer", _lookback_buffer),
]


@pytest.mark.parametrize(("name", "where", "check"), MEMBERS, ids=[m[0] for m in MEMBERS])
def test_rllib_still_has_it(name, where, check):
    problem = check()
    assert problem is None, (
        f"RLlib {ray.__version__}: {where}.{name} {problem}; "
        "adapt zeb.train.ray.rllib_internals, which uses it"
    )
