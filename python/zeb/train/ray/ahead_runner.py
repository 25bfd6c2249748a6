"""A bulk runner that samples the next fragment while the learner trains on the last one.

RLlib's PPO samples, then updates, one after the other: with one runner and the learner on
two cores each waits for the other half of every iteration. :class:`SampleAheadEnvRunner`
starts the next fragment in a thread as soon as it hands one out, so sampling runs while the
learner updates.

The fragment it hands out was therefore sampled with the weights of one update before the
learner's current ones. The weights the learner sends meanwhile (``set_state``) and the
league's snapshots wait until that fragment is out, and the fragment after plays them: every
fragment is played by one set of weights, its episodes record the actions' log-probabilities
under them, and PPO's clipped probability ratio trains on it as on any other (its first epoch
starts from a ratio near one instead of exactly one). The games, seeds and random draws are
:class:`zeb.train.ray.bulk_runner.BulkEnvRunner`'s: weights sent to this runner before its
sample k play the same episodes as weights sent to that one before its sample k + 1.
The thread also pickles the fragment's episodes, so that handing them out to the learner's
process is a copy of bytes.

Only remote runners sample ahead: the local one shares its process with the learner.

Requires the ``ray`` extra.
"""

from __future__ import annotations

import pickle
from collections.abc import Callable, Mapping, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from functools import partial
from typing import Any

import torch
from ray.rllib.env.multi_agent_episode import MultiAgentEpisode

from zeb.policies.protocol import Policy
from zeb.train.ray.bulk_runner import BulkEnvRunner, Fragment

__all__ = ["SampleAheadEnvRunner"]


class PickledEpisodes(list[MultiAgentEpisode]):
    """A list of episodes that pickles as the bytes it was pickled to when it was made."""

    def __init__(self, episodes: list[MultiAgentEpisode]) -> None:
        super().__init__(episodes)
        self._pickled = pickle.dumps(episodes, protocol=pickle.HIGHEST_PROTOCOL)

    def __reduce__(self) -> tuple[Callable[[bytes], list[MultiAgentEpisode]], tuple[bytes]]:
        return pickle.loads, (self._pickled,)


class SampleAheadEnvRunner(BulkEnvRunner):
    """:class:`zeb.train.ray.bulk_runner.BulkEnvRunner`, one fragment ahead of the learner.

    A ``sample()`` hands out the fragment sampled since the last one and starts the next. The
    first call, and a call whose arguments differ from the last one's, samples its fragment
    there and then; the fragment in flight is then dropped (its episodes go on in the new
    one). :meth:`settle` waits for the fragment in flight and applies what arrived meanwhile.
    """

    def __init__(self, config: Any, **kwargs: Any) -> None:
        self._ahead: Future[Fragment] | None = None  # set before RLlib's set-up sets state
        self._ahead_arguments: dict[str, Any] = {}
        self._ready: tuple[Fragment, dict[str, Any]] | None = None
        self._waiting: list[Callable[[], None]] = []  # calls held until the fragment is out
        self._sampler: ThreadPoolExecutor | None = None
        super().__init__(config, **kwargs)
        self._sampler = self._sampling_thread() if self.worker_index else None

    @staticmethod
    def _sampling_thread() -> ThreadPoolExecutor:
        """The thread that samples ahead, its forward passes on this thread's torch threads.

        OpenMP counts threads per thread: a new one would use every core, contend with the
        learner and sum in another order, so its actions would differ in the last bit.
        """
        return ThreadPoolExecutor(
            1,
            "zeb-sample-ahead",
            initializer=torch.set_num_threads,
            initargs=(torch.get_num_threads(),),
        )

    def play_fragment(self, **arguments: Any) -> list[MultiAgentEpisode]:
        self.settle()
        ready, self._ready = self._ready, None
        if ready is not None and ready[1] == arguments:
            fragment = ready[0]
        else:
            fragment = self._collect(**arguments)
        if self._sampler is not None:
            self._ahead_arguments = arguments
            self._ahead = self._sampler.submit(partial(self._collect_pickled, **arguments))
        return self._hand_out(fragment)

    def _collect_pickled(self, **arguments: Any) -> Fragment:
        """A fragment whose episodes are pickled already, in this thread, while the learner
        trains: sending them is then a copy of bytes."""
        fragment = self._collect(**arguments)
        episodes = PickledEpisodes(fragment.episodes)
        return Fragment(episodes, fragment.env_steps, fragment.ended)

    def settle(self) -> None:
        """Wait for the fragment in flight (kept for the next ``sample()``), then apply the
        state and snapshots that arrived while it was sampled."""
        ahead, self._ahead = self._ahead, None
        if ahead is not None:
            self._ready = (ahead.result(), self._ahead_arguments)
        waiting, self._waiting = self._waiting, []
        for call in waiting:
            call()

    def set_state(self, state: Mapping[str, Any]) -> None:
        self._after_fragment(partial(super().set_state, state))

    def set_snapshots(self, snapshots: Mapping[str, Sequence[Policy]]) -> None:
        self._after_fragment(partial(self._league().set_snapshots, snapshots))

    def snapshot_counts(self) -> dict[str, int]:
        """The counts once the snapshots sent while a fragment was in flight have arrived."""
        self.settle()
        return super().snapshot_counts()

    def _after_fragment(self, call: Callable[[], None]) -> None:
        """Run ``call`` now, or once the fragment in flight is out."""
        if self._ahead is None:
            call()
        else:
            self._waiting.append(call)

    def stop(self) -> None:
        if self._sampler is not None:
            self._sampler.shutdown(wait=True, cancel_futures=True)
        super().stop()
