"""Training rules: how the environments reward both sides and when an episode ends.

Every training environment takes ``rules``, one of :data:`RULES`:

**``"game"``**:
Exactly the low-level game. The pursuer's reward per step is the game's

``r = -(d - c)/c * w_d + [d < c] * w_c + f * w_f + w_t``

with ``d`` the distance after the step (km), ``c`` = ``capture_distance``, ``f`` the
pursuer's commanded impulse limited like the impulse itself, and the weights
``reward_phase_dist_weight`` (``w_d``), ``reward_capture_weight`` (``w_c``),
``reward_fuel_weight`` (``w_f``) and ``reward_time_weight`` (``w_t``). The evader's reward
is 0. A capture or the pursuer's fuel-out ends (terminates) the episode.

**``"zero_sum"`` (the default)**:
The same reward with the distance in the shaping term limited to the farthest start,
``D = capture_distance + dist_init_offset_max``, and, on the step where the pursuer runs
out of fuel without capturing (which ends the episode as in the game), a charge of what
coasting to the time limit would cost at the distance reached:

```
r = -(min(d, D) - c)/c * w_d + [d < c] * w_c + f * w_f + w_t
    + [fuel-out] * n * (-(min(d, D) - c)/c * w_d + w_t)
```

with ``n`` the steps left to the time limit. The evader gets ``-r``.

Fuel-out thus has one value for both sides: the rest of the episode, coasted at the
distance reached, which the pursuer pays and the evader collects, as if the game had gone
on. Spending fuel without closing in does not pay. The limit ``D`` bounds every return
between ``steps * (-(D - c)/c * w_d + w_t)`` (about -1444 by default) and a capture's
reward, the range of the game's own returns; within the farthest start and before a
fuel-out the reward is the game's, bit for bit.

Option ``fuel_share_weight`` (``w_s`` >= 0, 0 by default): the pursuer also pays for the
share of its budget that it spends,

``r -= w_s * (impulse this step) / dv_init_red``

so spending the whole budget costs ``w_s`` in all (and pays the evader as much). The game's
own fuel term ``f * w_f`` is tiny by comparison: with the defaults the whole budget costs
0.01, against 4 for a single step at 25 km. The evaluation score
(:func:`zeb.evaluation.tournament.episode_score`) gives a capture 0.5 and up to 0.25 for
fuel left, half as much: ``w_s = reward_capture_weight / 2`` (5 by default) weighs a full
budget against the capture bonus as the score does. At 0, the default, the rewards are the
zero-sum ones above, bit for bit; trained with 5 or 20 the pursuer saved a few percent of
its fuel for slower captures, too little to change the default (docs/training.md).

Either way an episode is truncated when simulated time reaches ``terminal_time``, and the infos
of the step that ends it carry ``"outcome"``: :data:`CAPTURE`, :data:`FUEL_OUT` or
:data:`TIME_LIMIT` (a capture before a fuel-out, a fuel-out before the time limit reached in the
same step).

The game applies the rules itself, in C++ (``zeb.core.native._game.GameInterface.set_rules`` and
``zeb.core.native._batch.GameBatch``), for the single game and the batch alike; this module names
them and gives their options. The native steps report how an episode ended as a code: 0 while
it runs on, else 1 + the index of its name in :data:`OUTCOMES`.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBSettings
from zeb.core.native._game import OUTCOMES

__all__ = [
    "CAPTURE",
    "DEFAULT_RULES",
    "FUEL_OUT",
    "GAME_RULES",
    "OUTCOMES",
    "RULES",
    "TIME_LIMIT",
    "Rules",
    "outcome_code",
    "outcome_name",
    "outcome_names",
]

GAME_RULES, DEFAULT_RULES = "game", "zero_sum"
RULES: tuple[str, str] = (GAME_RULES, DEFAULT_RULES)
CAPTURE, FUEL_OUT, TIME_LIMIT = OUTCOMES
# Indexed by outcome code: None for 0, then the names.
_NAMES_BY_CODE = np.array([None, *OUTCOMES], dtype=object)


@dataclass(frozen=True)
class Rules:
    """One rule set, with the shaping limit of a game's settings."""

    name: str
    zero_sum: bool
    shaping_distance_limit: float  # km; inf: none
    charge_fuel_out: bool
    fuel_share_weight: float = 0.0

    @classmethod
    def of(cls, name: str, settings: ZEBSettings, fuel_share_weight: float = 0.0) -> Rules:
        """The rule set ``name`` (one of :data:`RULES`) with its ``fuel_share_weight``.

        Raises ValueError for another name, and for a weight that is negative, not finite, or
        not 0 under the game's own rules.
        """
        if name not in RULES:
            raise ValueError(f"unknown rules {name!r} (choose from {', '.join(RULES)})")
        weight = float(fuel_share_weight)
        if not (math.isfinite(weight) and weight >= 0.0):
            raise ValueError(f"fuel_share_weight must be finite and >= 0, got {weight}")
        game = name == GAME_RULES
        if game and weight != 0.0:
            raise ValueError(
                f"fuel_share_weight is an option of the {DEFAULT_RULES!r} rules; "
                f"the {GAME_RULES!r} rules are the game's own"
            )
        return cls(
            name=name,
            zero_sum=not game,
            shaping_distance_limit=(
                float("inf")
                if game
                else settings.get_float("capture_distance")
                + settings.get_float("dist_init_offset_max")
            ),
            charge_fuel_out=not game,
            fuel_share_weight=weight,
        )

    def native_options(self) -> dict[str, object]:
        """The keyword arguments that make the native game or batch apply these rules."""
        return {
            "zero_sum": self.zero_sum,
            "shaping_distance_limit": self.shaping_distance_limit,
            "charge_fuel_out": self.charge_fuel_out,
            "fuel_share_weight": self.fuel_share_weight,
        }


def outcome_code(name: str) -> int:
    """The native outcome code of ``name``, one of :data:`OUTCOMES`."""
    return OUTCOMES.index(name) + 1


def outcome_name(code: int) -> str | None:
    """The name of a native step's outcome code, None while the episode runs on."""
    return OUTCOMES[code - 1] if code else None


def outcome_names(codes: NDArray[np.int8]) -> NDArray[np.object_]:
    """The names of a batch's outcome codes, None where an episode runs on."""
    return _NAMES_BY_CODE[codes]
