"""Training rules: how the environments reward both sides and when an episode ends.

Every training environment takes ``rules``, one of :data:`RULES`:

``"game"``
    Exactly the low-level game. The pursuer's reward per step is the game's

    ``r = -(d - c)/c * w_d + [d < c] * w_c + f * w_f + w_t``

    with ``d`` the distance after the step (km), ``c`` = ``capture_distance``, ``f`` the
    pursuer's commanded impulse limited like the impulse itself, and the weights
    ``reward_phase_dist_weight`` (``w_d``), ``reward_capture_weight`` (``w_c``),
    ``reward_fuel_weight`` (``w_f``) and ``reward_time_weight`` (``w_t``). The evader's reward
    is 0. A capture or the pursuer's fuel-out ends (terminates) the episode.

``"zero_sum"`` (the default)
    The same reward with the distance in the shaping term limited to the farthest start,
    ``D = capture_distance + dist_init_offset_max``:

    ``r = -(min(d, D) - c)/c * w_d + [d < c] * w_c + f * w_f + w_t``, and the evader gets ``-r``.

    Only a capture terminates the episode. A pursuer that has spent its fuel coasts on, and
    both sides keep being rewarded, until a capture or the time limit. So fuel-out is worth the
    same to both sides, the rest of the episode played out, and spending fuel without closing
    in never pays: it only brings the time limit nearer at the worst per-step reward. The
    limit ``D`` keeps every return within ``steps * (-(D - c)/c * w_d + w_t)`` and a capture's
    reward (about -1444 to +10 by default), the range of the game's own returns. Within the
    farthest start the reward is the game's, bit for bit.

Either way an episode is truncated when simulated time reaches ``terminal_time``, and the infos
of the step that ends it carry ``"outcome"``: :data:`CAPTURE`, :data:`FUEL_OUT` (only under
``"game"``) or :data:`TIME_LIMIT`.
"""

from __future__ import annotations

from dataclasses import dataclass

from _zeb_py import ZEBSettings

__all__ = [
    "CAPTURE",
    "DEFAULT_RULES",
    "FUEL_OUT",
    "RULES",
    "TIME_LIMIT",
    "Rules",
    "outcome",
]

RULES: tuple[str, str] = ("game", "zero_sum")
DEFAULT_RULES = "zero_sum"
CAPTURE, FUEL_OUT, TIME_LIMIT = "capture", "fuel_out", "time_limit"


@dataclass(frozen=True)
class Rules:
    """One rule set applied to a game with given settings."""

    name: str
    fuel_out_ends_episode: bool
    zero_sum: bool
    shaping_distance_limit: float  # km; inf: none
    capture_distance: float
    phase_dist_weight: float

    @classmethod
    def of(cls, name: str, settings: ZEBSettings) -> Rules:
        """The rule set ``name`` (one of :data:`RULES`); raises ValueError for another name."""
        if name not in RULES:
            raise ValueError(f"unknown rules {name!r} (choose from {', '.join(RULES)})")
        capture = settings.get_float("capture_distance")
        game = name == "game"
        return cls(
            name=name,
            fuel_out_ends_episode=game,
            zero_sum=not game,
            shaping_distance_limit=(
                float("inf") if game else capture + settings.get_float("dist_init_offset_max")
            ),
            capture_distance=capture,
            phase_dist_weight=settings.get_float("reward_phase_dist_weight"),
        )

    def rewards(self, game_reward: float, distance: float) -> tuple[float, float]:
        """(evader, pursuer) rewards from the game's pursuer reward and the distance (km)."""
        reward = game_reward
        limit = self.shaping_distance_limit
        if distance > limit:
            # Give back the shaping beyond the limit, in the order the batch uses.
            c, w = self.capture_distance, self.phase_dist_weight
            reward = reward + (((distance - c) * w) / c - ((limit - c) * w) / c)
        return (-reward if self.zero_sum else 0.0), reward

    def terminated(self, captured: bool, game_terminal: bool) -> bool:
        """Whether the episode ends here, given the capture and the game's own terminal flag."""
        return game_terminal if self.fuel_out_ends_episode else captured

    def batch_options(self) -> dict[str, object]:
        """The options that make ``zeb._batch.BatchEnv`` apply these rules in C++."""
        return {
            "fuel_out_ends_episode": self.fuel_out_ends_episode,
            "zero_sum": self.zero_sum,
            "shaping_distance_limit": self.shaping_distance_limit,
        }


def outcome(captured: bool, terminated: bool, truncated: bool) -> str | None:
    """How an episode ended after a step, or None while it runs on."""
    if captured:
        return CAPTURE
    if terminated:
        return FUEL_OUT
    return TIME_LIMIT if truncated else None
