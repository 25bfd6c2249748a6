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
    ``D = capture_distance + dist_init_offset_max``, and, on the step where the pursuer runs
    out of fuel without capturing (which ends the episode as in the game), a charge of what
    coasting to the time limit would cost at the distance reached:

    ``r = -(min(d, D) - c)/c * w_d + [d < c] * w_c + f * w_f + w_t``
    ``    + [fuel-out] * n * (-(min(d, D) - c)/c * w_d + w_t)``

    with ``n`` the steps left to the time limit. The evader gets ``-r``.

    Fuel-out thus has one value for both sides: the rest of the episode, coasted at the
    distance reached, which the pursuer pays and the evader collects, as if the game had gone
    on. Spending fuel without closing in does not pay. The limit ``D`` bounds every return
    between ``steps * (-(D - c)/c * w_d + w_t)`` (about -1444 by default) and a capture's
    reward, the range of the game's own returns; within the farthest start and before a
    fuel-out the reward is the game's, bit for bit.

Either way an episode is truncated when simulated time reaches ``terminal_time``, and the infos
of the step that ends it carry ``"outcome"``: :data:`CAPTURE`, :data:`FUEL_OUT` or
:data:`TIME_LIMIT`.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

from _zeb_py import ZEBSettings

__all__ = [
    "CAPTURE",
    "DEFAULT_RULES",
    "FUEL_OUT",
    "GAME_RULES",
    "RULES",
    "TIME_LIMIT",
    "Rules",
    "outcome",
]

GAME_RULES, DEFAULT_RULES = "game", "zero_sum"
RULES: tuple[str, str] = (GAME_RULES, DEFAULT_RULES)
CAPTURE, FUEL_OUT, TIME_LIMIT = "capture", "fuel_out", "time_limit"


@dataclass(frozen=True)
class Rules:
    """One rule set applied to a game with given settings."""

    name: str
    zero_sum: bool
    shaping_distance_limit: float  # km; inf: none
    charge_fuel_out: bool
    capture_distance: float
    phase_dist_weight: float
    time_weight: float
    timestep: float
    terminal_time: float

    @classmethod
    def of(cls, name: str, settings: ZEBSettings) -> Rules:
        """The rule set ``name`` (one of :data:`RULES`); raises ValueError for another name."""
        if name not in RULES:
            raise ValueError(f"unknown rules {name!r} (choose from {', '.join(RULES)})")
        capture = settings.get_float("capture_distance")
        game = name == GAME_RULES
        return cls(
            name=name,
            zero_sum=not game,
            shaping_distance_limit=(
                float("inf") if game else capture + settings.get_float("dist_init_offset_max")
            ),
            charge_fuel_out=not game,
            capture_distance=capture,
            phase_dist_weight=settings.get_float("reward_phase_dist_weight"),
            time_weight=settings.get_float("reward_time_weight"),
            timestep=settings.get_float("timestep"),
            terminal_time=settings.get_float("terminal_time"),
        )

    def rewards(
        self, game_reward: float, distance: float, fuel_out: bool, time: float
    ) -> tuple[float, float]:
        """(evader, pursuer) rewards of a step.

        From the game's pursuer reward, the distance after the step (km), whether the pursuer
        ran out of fuel without capturing, and the simulated time after the step (s). The
        batch does the same operations in the same order, so both give the same bits.
        """
        reward = game_reward
        limit, c, w = self.shaping_distance_limit, self.capture_distance, self.phase_dist_weight
        if distance > limit:
            # Give back the shaping beyond the limit.
            reward = reward + (((distance - c) * w) / c - ((limit - c) * w) / c)
        if self.charge_fuel_out and fuel_out:
            steps_left = float(math.ceil((self.terminal_time - time) / self.timestep))
            reached = limit if distance > limit else distance
            coasting_step = -(((reached - c) * w) / c) + self.time_weight
            if steps_left > 0.0:
                reward = reward + steps_left * coasting_step
        return (-reward if self.zero_sum else 0.0), reward

    def batch_options(self) -> dict[str, object]:
        """The options that make ``zeb.core._batch.NativeBatch`` apply these rules in C++."""
        return {
            "zero_sum": self.zero_sum,
            "shaping_distance_limit": self.shaping_distance_limit,
            "charge_fuel_out": self.charge_fuel_out,
        }


def outcome(captured: bool, terminated: bool, truncated: bool) -> str | None:
    """How an episode ended after a step, or None while it runs on."""
    if captured:
        return CAPTURE
    if terminated:
        return FUEL_OUT
    return TIME_LIMIT if truncated else None
