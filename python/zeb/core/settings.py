"""Game settings as plain Python values.

The environments and the command line take settings as a mapping of key to value, for example
``{"capture_distance": 2.0, "random_seed": 7}``. Values are written through the typed setters
of :class:`_zeb_py.ZEBSettings`; every key and value is checked before anything is written (a
known key, a number of the key's kind, an integer within 32 bits, a float that stays finite in
single precision), so a bad mapping leaves the store untouched. The low-level store itself
would take NaN and infinities.
"""

from __future__ import annotations

import math
from collections.abc import Mapping
from typing import Union

from _zeb_py import ZEBSettings
from zeb.core.native._game import setting_keys

__all__ = [
    "FLOAT_KEYS",
    "INT_KEYS",
    "SETTING_KEYS",
    "SettingValue",
    "apply_settings",
    "make_settings",
    "parse_setting",
]

SettingValue = Union[int, float]

# The keys and their kinds as the game registers them, in its order.
_REGISTERED: list[tuple[str, str]] = setting_keys()
INT_KEYS: tuple[str, ...] = tuple(key for key, kind in _REGISTERED if kind == "int")
FLOAT_KEYS: tuple[str, ...] = tuple(key for key, kind in _REGISTERED if kind == "float")
SETTING_KEYS: tuple[str, ...] = tuple(key for key, _ in _REGISTERED)

_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1


def _checked(key: object, value: object) -> tuple[str, SettingValue]:
    if not isinstance(key, str) or key not in SETTING_KEYS:
        raise ValueError(f"unknown setting {key!r}; the settings are {', '.join(SETTING_KEYS)}")
    if isinstance(value, bool):
        raise TypeError(f"setting {key!r} takes a number, not a bool")
    if key in INT_KEYS:
        if not isinstance(value, int) and not hasattr(value, "__index__"):
            raise TypeError(f"setting {key!r} takes an integer, got {type(value).__name__}")
        integer = int(value)  # type: ignore[call-overload]
        if not _INT32_MIN <= integer <= _INT32_MAX:
            raise ValueError(f"setting {key!r} must fit in 32 bits, got {integer}")
        return key, integer
    try:
        number = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise TypeError(f"setting {key!r} takes a number, got {type(value).__name__}") from None
    if not math.isfinite(number):
        raise ValueError(f"setting {key!r} must be finite, got {number}")
    # Floats are stored in single precision: 1e39 would read back as inf.
    probe = ZEBSettings()
    probe.set_float(key, number)
    if not math.isfinite(probe.get_float(key)):
        raise ValueError(f"setting {key!r} must be finite in single precision, got {number}")
    return key, number


def apply_settings(store: ZEBSettings, values: Mapping[str, SettingValue]) -> None:
    """Write ``values`` into ``store``; raises ValueError/TypeError before writing anything."""
    checked = [_checked(key, value) for key, value in values.items()]
    for key, value in checked:
        if key in INT_KEYS:
            store.set_int(key, int(value))
        else:
            store.set_float(key, float(value))


def make_settings(values: Mapping[str, SettingValue] | None = None) -> ZEBSettings:
    """A new store with the defaults and ``values`` applied."""
    store = ZEBSettings()
    apply_settings(store, values or {})
    return store


def parse_setting(key: str, text: str) -> SettingValue:
    """Parse the text of a setting (as given on a command line) to the key's kind."""
    if key not in SETTING_KEYS:
        _checked(key, 0)
    try:
        value: SettingValue = int(text) if key in INT_KEYS else float(text)
    except ValueError:
        kind = "an integer" if key in INT_KEYS else "a number"
        raise ValueError(f"setting {key!r} takes {kind}, got {text!r}") from None
    return _checked(key, value)[1]
