"""What every setting means: its type, default, unit and effect, for ``zeb settings`` and the docs.

The defaults are read from a fresh :class:`_zeb_py.ZEBSettings`, so they are the game's own.
"""

from __future__ import annotations

import json
from dataclasses import asdict, dataclass

from _zeb_py import ZEBSettings
from zeb.core.settings import INT_KEYS, SETTING_KEYS, SettingValue

__all__ = ["SettingInfo", "settings_json", "settings_markdown", "settings_text", "setting_table"]

_UNUSED = "stored but not used by the game"

# key: (unit, meaning). An empty unit means a plain number.
_DESCRIPTIONS: dict[str, tuple[str, str]] = {
    "random_seed": ("", "seed of the game's random engine"),
    "year": ("", "UTC year of simulated time 0 (it sets where the Sun stands)"),
    "month": ("", "UTC month of simulated time 0"),
    "day": ("", "UTC day of the month of simulated time 0"),
    "hour": ("", "UTC hour of simulated time 0"),
    "minute": ("", "UTC minute of simulated time 0"),
    "second": ("s", "UTC seconds of simulated time 0, rounded to the millisecond"),
    "sma_base": ("km", "semi-major axis of the base orbit"),
    "ecc_base": ("", "eccentricity of the base orbit, in [0, 1)"),
    "incl_base": ("rad", "inclination of the base orbit, in [0, pi]"),
    "RA_base": ("rad", "right ascension of the base orbit's ascending node"),
    "w_base": ("rad", "argument of perigee of the base orbit"),
    "TA_base": ("rad", "true anomaly of the base orbit (validated, not used: reset draws it)"),
    "dv_init_red": ("km/s", "the pursuer's delta-v budget at reset"),
    "dv_init_blue": ("km/s", "the evader's delta-v budget at reset"),
    "dv_max_per_step_red": ("km/s", "the pursuer's largest impulse in one step"),
    "dv_max_per_step_blue": ("km/s", "the evader's largest impulse in one step"),
    "capture_distance": ("km", "the pursuer captures when a step ends closer than this"),
    "timestep": ("s", "simulated time of one step"),
    "terminal_time": ("s", "an episode is truncated at this simulated time"),
    "sma_perturb_max": ("km", "each satellite's semi-major axis is drawn within this of sma_base"),
    "dist_init_offset_min": (
        "km",
        "least initial arc between the satellites, beyond capture_distance",
    ),
    "dist_init_offset_max": (
        "km",
        "greatest initial arc between the satellites, beyond capture_distance",
    ),
    "reward_time_weight": ("per step", "the pursuer's reward for every step (at most 0)"),
    "reward_formation_weight": ("", f"{_UNUSED} (at least 0)"),
    "reward_fuel_weight": ("per km/s", "the pursuer's reward per km/s of impulse (at most 0)"),
    "reward_capture_weight": ("", "the pursuer's reward for a step that ends in a capture"),
    "reward_timeout_weight": ("", f"{_UNUSED} (at most 0)"),
    "reward_fuelout_weight": ("", f"{_UNUSED} (at most 0)"),
    "reward_phase_dist_weight": (
        "per capture distance",
        "the pursuer's penalty per capture distance of separation beyond capture_distance",
    ),
    "reward_far_sma_penalty_scale": ("", _UNUSED),
    "reward_far_drift_scale": ("", _UNUSED),
    "reward_far_drift_max": ("", _UNUSED),
    "reward_far_angle_weight": ("", _UNUSED),
    "reward_near_energy_scale": ("", _UNUSED),
    "reward_near_energy_weight": ("", _UNUSED),
    "reward_dist_capture_bonus": ("", _UNUSED),
    "reward_dist_min": ("", _UNUSED),
    "reward_alpha_scale": ("", _UNUSED),
}


@dataclass(frozen=True)
class SettingInfo:
    """One setting as ``zeb settings`` lists it."""

    key: str
    type: str  # "int" or "float"
    default: SettingValue
    unit: str  # "" for a plain number
    meaning: str


def setting_table() -> list[SettingInfo]:
    """Every setting key, in the game's order, with its type, default, unit and meaning."""
    defaults = ZEBSettings()
    table = []
    for key in SETTING_KEYS:
        unit, meaning = _DESCRIPTIONS[key]
        text = defaults.get_string(key)
        kind, default = ("int", int(text)) if key in INT_KEYS else ("float", float(text))
        table.append(SettingInfo(key, kind, default, unit, meaning))
    return table


def _default_text(info: SettingInfo) -> str:
    return f"{info.default:g}"


def settings_text() -> str:
    """The table as aligned plain text, one setting a line under a header line."""
    rows = [("key", "type", "default", "unit", "meaning")]
    rows += [
        (info.key, info.type, _default_text(info), info.unit or "-", info.meaning)
        for info in setting_table()
    ]
    widths = [max(len(row[column]) for row in rows) for column in range(4)]
    return "\n".join(
        "  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[4]
        for row in rows
    )


def settings_json() -> str:
    """The table as a JSON list of objects with the fields of :class:`SettingInfo`."""
    return json.dumps([asdict(info) for info in setting_table()], indent=2)


def settings_markdown() -> str:
    """The table as a Markdown table, for the documentation."""
    lines = ["| key | type | default | unit | meaning |", "|---|---|---:|---|---|"]
    lines += [
        f"| `{info.key}` | {info.type} | {_default_text(info)} | {info.unit} | {info.meaning} |"
        for info in setting_table()
    ]
    return "\n".join(lines)
