"""Every private name and episode internal of RLlib that zeb's runners use, in one place.

zeb's runners sample in bulk (:mod:`zeb.train.ray.bulk_runner`) inside RLlib's multi-agent
runner, so they touch members RLlib does not publish. Each is used here only, under a public
name, with what it is for; ``tests/ray/test_rllib_internals.py`` fails naming the member and
the RLlib version when an upgrade renames or removes one. RLlib is pinned by the ``ray`` extra.

Requires the ``ray`` extra.
"""

from __future__ import annotations

from typing import Any

from ray.rllib.env.multi_agent_env_runner import MultiAgentEnvRunner
from ray.rllib.env.multi_agent_episode import MultiAgentEpisode
from ray.rllib.env.utils.infinite_lookback_buffer import InfiniteLookbackBuffer

__all__ = ["RunnerInternals", "set_agent_steps"]


class RunnerInternals(MultiAgentEnvRunner):
    """RLlib's multi-agent runner with the private members zeb's runners use, by public names.

    ``sample()`` plays its fragment in :meth:`play_fragment`, RLlib's own loop unless a
    subclass plays it otherwise.
    """

    def _sample(self, **arguments: Any) -> list[MultiAgentEpisode]:
        # _sample: what RLlib's sample() calls to play a fragment, between its checks and its
        # weights-sequence and timing metrics.
        return self.play_fragment(**arguments)

    def play_fragment(self, **arguments: Any) -> list[MultiAgentEpisode]:
        """The episodes of one ``sample()``, which passes ``num_timesteps``, ``num_episodes``,
        ``explore``, ``random_actions`` and ``force_reset``."""
        return super()._sample(**arguments)

    @property
    def games_seed(self) -> int | None:
        """The seed of the games' first reset after ``make_env()`` (None: unseeded)."""
        # _seed: RLlib's seed for the env's first reset, config.seed + the worker index.
        return self._seed

    @games_seed.setter
    def games_seed(self, seed: int | None) -> None:
        self._seed = seed

    @property
    def needs_initial_reset(self) -> bool:
        """Whether the next fragment starts new episodes in every game, seeded."""
        # _needs_initial_reset: set by RLlib's make_env and its episode-count sampling,
        # cleared by the reset that starts them.
        return self._needs_initial_reset

    @needs_initial_reset.setter
    def needs_initial_reset(self, needed: bool) -> None:
        self._needs_initial_reset = needed

    @property
    def weights_seq_no(self) -> int:
        """The sequence number of the weights the runner plays, which every step records."""
        # _weights_seq_no: set by set_state from the learner's weights; the learner's
        # connectors read it from each step of an episode.
        return self._weights_seq_no

    def log_episode(
        self,
        length: int,
        returns: dict[str, float],
        seconds: float,
        modules: dict[str, float],
    ) -> None:
        """Log an ended episode's length, returns (by agent and by module) and duration into
        RLlib's windowed means, as RLlib's runner logs each of its episodes."""
        # _log_episode_metrics: the runner's logging of episode_len_mean, episode_return_mean
        # and the per-agent and per-module returns and steps.
        self._log_episode_metrics(
            length,
            sum(returns.values()),
            seconds,
            returns,
            modules,
            dict.fromkeys(returns, length),
        )

    def count_env_steps(self, steps: int) -> None:
        """Add ``steps`` to the runner's Prometheus counter of environment steps sampled."""
        # _log_env_steps and _metrics_num_env_steps_sampled: RLlib's counter, and the call that
        # increases it, that its own sampling loop makes per step.
        self._log_env_steps(metric=self._metrics_num_env_steps_sampled, num_steps=steps)


def set_agent_steps(episode: MultiAgentEpisode, agent: str, started: int, steps: int) -> None:
    """Map ``episode``'s environment steps ``started`` to ``started + steps`` one to one onto
    ``agent``'s (an agent that acts in every step), as RLlib's runner builds them step by step.
    """
    # agent_t_started, env_t_to_agent_t and InfiniteLookbackBuffer: the episode's map from its
    # environment steps to each agent's steps, which RLlib's constructor fills from per-step
    # dicts only.
    episode.agent_t_started[agent] = started
    episode.env_t_to_agent_t[agent] = InfiniteLookbackBuffer(
        list(range(started, started + steps + 1))
    )
