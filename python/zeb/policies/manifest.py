"""What a saved policy records about itself: its side, what it observes, its network.

A policy saved by ``zeb train`` as a ``.zip`` holds a small JSON member, :data:`MANIFEST_NAME`,
next to Stable-Baselines3's weights (:mod:`zeb.policies.sb3_file`); zeb reads the file by it
and never by SB3's own loader. Its fields, all required but ``dead_zone``:

- ``format_version``: :func:`format_version` of its dead zone, 3 with one, 2 without;
- ``side``: ``"pursuer"`` or ``"evader"``, the side it flies;
- ``observation``: what it observes, one of :data:`OBSERVATION_SIZES`, the observation kinds of
  :mod:`zeb.core.observations` (``"game"``: one agent's 12 raw numbers, normalised; ``"full"``:
  18);
- ``scenario``: the game it was trained for, one of :func:`zeb.core.scenarios.scenario_names`;
- ``hidden_sizes`` and ``value_hidden_sizes``: the widths of the actor's and the critic's hidden
  layers, e.g. ``[64, 64]``;
- ``activation``: ``"tanh"`` or ``"relu"``, after each hidden layer;
- ``action_size``: :data:`ACTION_SIZE`, the actor's outputs;
- ``dead_zone``: actions shorter than this fraction of the side's largest impulse per step
  are flown as zero thrust (:mod:`zeb.policies.dead_zone`), a number in [0, 1); written only
  when it is not 0, and a manifest without it has none;
- ``checksum``: the SHA-256 of the other fields and the weights
  (:func:`zeb.policies.checksum.manifest_checksum`), which :meth:`PolicyManifest.sealed` sets.

A file without a dead zone is written in format version 2, which zebs from before dead zones
read too; one with a dead zone in version 3, which they refuse by its version rather than
play without it. A manifest of format version 1, from before policies carried a checksum, is
read without one (``checksum`` None), for :mod:`zeb.policies.seal` to convert; the readers
refuse it.

A ``.npz`` policy (:mod:`zeb.policies.npz_file`) records the side, observation and scenario
too. :func:`check_side` refuses a policy on the other side than its own, :func:`check_finite`
NaN or infinite weights, and :func:`refusing` words every refusal of a file alike.
"""

from __future__ import annotations

import contextlib
import json
import os
from collections.abc import Collection, Iterator
from dataclasses import asdict, dataclass, field, replace
from typing import Any, Callable

import numpy as np
from numpy.typing import ArrayLike

from zeb.core.observations import GAME_OBSERVATION, OBSERVATION_SIZES
from zeb.core.scenarios import DEFAULT_SCENARIO, scenario_names
from zeb.core.sides import SIDES, Side, side_of
from zeb.policies.checksum import CHECKSUM, check_checksum, manifest_checksum
from zeb.policies.dead_zone import NO_DEAD_ZONE, check_dead_zone

__all__ = [
    "ACTION_SIZE",
    "ACTIVATIONS",
    "FORMAT_VERSION",
    "MANIFEST_NAME",
    "OBSERVATION_SIZES",
    "PolicyManifest",
    "check_choice",
    "check_finite",
    "check_side",
    "check_version",
    "format_version",
    "refusing",
]

MANIFEST_NAME = "zeb-policy.json"
FORMAT_VERSION = 3
"""The newest format of the policy files zeb writes, ``.zip`` and ``.npz``: 2 since they carry
a checksum, 3 since they may carry a dead zone."""
_SEALED_VERSION = 2
_UNSEALED_VERSION = 1
ACTIVATIONS: dict[str, Callable[[np.ndarray], np.ndarray]] = {
    "tanh": np.tanh,
    "relu": lambda x: np.maximum(x, 0.0),
}
"""The activations a network may use after its hidden layers, by name."""
ACTION_SIZE = 3


def check_choice(key: str, value: object, choices: Collection[str]) -> str:
    """``value`` if it is one of ``choices``; else ValueError naming ``key`` and the choices."""
    if not isinstance(value, str) or value not in choices:
        raise ValueError(f"{key!r} must be one of {', '.join(choices)}, got {value!r}")
    return value


def check_finite(label: str, values: ArrayLike) -> None:
    """Raise ValueError, naming the array by ``label``, if ``values`` holds a NaN or infinity."""
    if not np.isfinite(values).all():
        raise ValueError(f"{label} holds NaN or infinite values")


@contextlib.contextmanager
def refusing(path: str | os.PathLike[str]) -> Iterator[None]:
    """Reword a ValueError raised in the block as the refusal of the policy file at ``path``:
    ``'<path>' is not a zeb policy file: <reason>``."""
    try:
        yield
    except ValueError as error:
        raise ValueError(f"{os.fspath(path)!r} is not a zeb policy file: {error}") from None


def check_side(path: str | os.PathLike[str], recorded: Side | None, side: Side | str) -> None:
    """Raise ValueError if the policy at ``path``, recorded for ``recorded``, is not ``side``'s.

    A policy with no recorded side (None) flies either side.
    """
    wanted = side_of(side)
    if recorded is not None and recorded is not wanted:
        raise ValueError(
            f"{os.fspath(path)!r} is {_a(recorded.role)} policy, not {_a(wanted.role)} policy"
        )


def format_version(dead_zone: float) -> int:
    """The format version of a policy file with ``dead_zone``: :data:`FORMAT_VERSION` with one,
    else 2, which zebs from before dead zones read too."""
    return _SEALED_VERSION if dead_zone == NO_DEAD_ZONE else FORMAT_VERSION


def check_version(version: object, label: str) -> None:
    """Raise ValueError, beginning with ``label``, unless this zeb reads a sealed file of format
    ``version``: 2 to :data:`FORMAT_VERSION`."""
    if type(version) is not int or not _SEALED_VERSION <= version <= FORMAT_VERSION:
        raise ValueError(
            f"{label} format version {version!r}; "
            f"this zeb reads versions {_SEALED_VERSION} to {FORMAT_VERSION}"
        )


def _a(noun: str) -> str:
    return f"{'an' if noun[0] in 'aeiou' else 'a'} {noun}"


@dataclass(frozen=True)
class PolicyManifest:
    """The manifest of a ``.zip`` policy (see the module's text for the fields)."""

    side: Side
    hidden_sizes: tuple[int, ...]
    value_hidden_sizes: tuple[int, ...]
    activation: str
    observation: str = GAME_OBSERVATION
    scenario: str = DEFAULT_SCENARIO
    action_size: int = ACTION_SIZE
    dead_zone: float = NO_DEAD_ZONE
    checksum: str | None = field(default=None, compare=False)

    def __post_init__(self) -> None:
        check_choice("activation", self.activation, ACTIVATIONS)
        check_choice("observation", self.observation, OBSERVATION_SIZES)
        check_choice("scenario", self.scenario, scenario_names())
        for key in ("hidden_sizes", "value_hidden_sizes"):
            sizes = getattr(self, key)
            if not isinstance(sizes, (list, tuple)) or not all(map(_is_count, sizes)):
                raise ValueError(f"{key!r} must be a list of positive integers, got {sizes!r}")
            object.__setattr__(self, key, tuple(sizes))  # a list given becomes the tuple held
        if type(self.action_size) is not int or self.action_size != ACTION_SIZE:
            raise ValueError(f"'action_size' must be {ACTION_SIZE}, got {self.action_size!r}")
        object.__setattr__(self, "dead_zone", check_dead_zone(self.dead_zone))

    @property
    def observation_size(self) -> int:
        """The length of one observation."""
        return OBSERVATION_SIZES[self.observation]

    def fields(self) -> dict[str, Any]:
        """The manifest's JSON fields but its checksum, those the checksum covers; its dead zone
        only when it has one, so a file without one is as zeb wrote it before dead zones."""
        fields = {**asdict(self), "side": self.side.role}
        del fields[CHECKSUM]
        if self.dead_zone == NO_DEAD_ZONE:
            del fields["dead_zone"]
        return {"format_version": format_version(self.dead_zone), **fields}

    def sealed(self, weights: bytes) -> PolicyManifest:
        """This manifest with the checksum of its fields and ``weights``, SB3's ``policy.pth``."""
        return replace(self, checksum=manifest_checksum(self.fields(), weights))

    def check_checksum(self, weights: bytes) -> None:
        """Raise ValueError unless the checksum recorded is that of the fields and ``weights``."""
        check_checksum(self.checksum, manifest_checksum(self.fields(), weights))

    def to_json(self) -> str:
        """The manifest as the JSON text stored in the archive."""
        return json.dumps({**self.fields(), CHECKSUM: self.checksum}, indent=2)

    @classmethod
    def from_json(cls, text: str | bytes) -> PolicyManifest:
        """The manifest in ``text``; raises ValueError, in one line, for anything else."""
        try:
            data = json.loads(text)
        except RecursionError:
            raise ValueError(f"{MANIFEST_NAME} is not JSON (nested too deeply)") from None
        except ValueError as error:
            raise ValueError(f"{MANIFEST_NAME} is not JSON ({error})") from None
        if not isinstance(data, dict):
            raise ValueError(f"{MANIFEST_NAME} is not a JSON object")
        # The version first: another version's fields may differ.
        version = data.get("format_version", FORMAT_VERSION)
        sealed = not (type(version) is int and version == _UNSEALED_VERSION)
        if sealed:
            check_version(version, f"{MANIFEST_NAME} has")
        optional = {"dead_zone"} if sealed else {"dead_zone", CHECKSUM}
        keys = ["format_version", *cls.__dataclass_fields__]
        missing = [key for key in keys if key not in data and key not in optional]
        if missing:
            raise ValueError(f"{MANIFEST_NAME} lacks {', '.join(map(repr, missing))}")
        checksum = data[CHECKSUM] if sealed else None
        if sealed and not isinstance(checksum, str):
            raise ValueError(f"{MANIFEST_NAME}: 'checksum' must be a string")
        try:
            return cls(
                side=side_of(check_choice("side", data["side"], [side.role for side in SIDES])),
                hidden_sizes=data["hidden_sizes"],
                value_hidden_sizes=data["value_hidden_sizes"],
                activation=data["activation"],
                observation=data["observation"],
                scenario=data["scenario"],
                action_size=data["action_size"],
                dead_zone=data.get("dead_zone", NO_DEAD_ZONE),
                checksum=checksum,
            )
        except ValueError as error:
            raise ValueError(f"{MANIFEST_NAME}: {error}") from None


def _is_count(value: Any) -> bool:
    return type(value) is int and value > 0
