"""Trained policies saved as plain NumPy archives, played without the framework that trained them.

A policy file (``.npz``) holds a multilayer perceptron from one agent's normalised observation to
the mean of its normalised action, and the two scales that connect it to the game's raw units:

- ``observation_scale`` (K,): raw observations of the policy's kind are divided by it;
- ``action_scale`` (): normalised actions, clipped to [-1, 1], are multiplied by it (km/s);
- ``dead_zone`` (), only in a file that has one: normalised actions shorter than it, once
  clipped, are flown as exactly zero (:mod:`zeb.policies.dead_zone`);
- ``weight_0``, ``bias_0``, ``weight_1``, ... : layers ``y = x @ weight.T + bias``, each but the
  last followed by ``activation`` (``"tanh"`` or ``"relu"``); the first 3 outputs of the last
  layer are the action;
- ``side``, ``observation``, ``scenario``: strings, as in a ``.zip`` policy's manifest
  (:mod:`zeb.policies.manifest`). A file without a side (written by older versions) flies
  either side; without the other two it observes ``"game"`` in the ``"default"`` scenario;
- ``format_version``: :func:`~zeb.policies.manifest.format_version` of its dead zone (3 with
  one, 2 without), and ``checksum``: the SHA-256 of every other array
  (:func:`zeb.policies.checksum.arrays_checksum`), the dead zone's too.

Every entry is a plain array of numbers or text, and nothing else is read: the file is read
member by member, each ``.npy`` header checked (its dtype, its shape, the size it declares)
against the caps of :mod:`zeb.policies.limits` before its data, so it holds nothing that could
run and nothing that could fill memory. A file with another member, NaN or infinite weights or
scales, or a checksum that does not match is refused; so is a file of format version 1, which
has no checksum, with the command that converts it. :func:`save_policy` writes one,
:func:`load_policy` reads it back as a vectorised policy and :func:`seal_policy` converts one.
"""

from __future__ import annotations

import io
import math
import os
import zipfile
from collections.abc import Sequence

import numpy as np
from numpy.typing import ArrayLike, NDArray

from zeb.core.observations import GAME_OBSERVATION
from zeb.core.scenarios import scenario_names
from zeb.core.sides import Side, side_of
from zeb.policies.archives import ZIP_ERRORS, amount, open_archive, write_archive
from zeb.policies.checksum import CHECKSUM, arrays_checksum, check_checksum, old_format_reason
from zeb.policies.dead_zone import NO_DEAD_ZONE, apply_dead_zone, check_dead_zone
from zeb.policies.limits import LARGEST_NETWORK, MOST_LAYERS, largest_for
from zeb.policies.manifest import (
    ACTION_SIZE,
    ACTIVATIONS,
    OBSERVATION_SIZES,
    check_choice,
    check_finite,
    check_side,
    check_version,
    format_version,
    refusing,
)
from zeb.policies.protocol import Rows, Seed

__all__ = ["MLPPolicy", "load_policy", "save_policy", "seal_policy"]

NOT_AN_ARCHIVE = "it is not a NumPy .npz archive of plain arrays"

_SCALES_AND_ACTIVATION = ("activation", "observation_scale", "action_scale")
_LABELS = ("side", "observation", "scenario")
_TEXTS = frozenset({"activation", CHECKSUM, *_LABELS})
_KNOWN = frozenset(
    {
        *_TEXTS,
        *_SCALES_AND_ACTIVATION,
        "format_version",
        "dead_zone",
        *(f"{kind}_{n}" for n in range(MOST_LAYERS) for kind in ("weight", "bias")),
    }
)
_LARGEST = largest_for(LARGEST_NETWORK)
_NPY = ".npy"
_PLAIN_KINDS = "biufU"  # booleans, integers, floats and text: no objects, bytes or records
_HEADER_READERS = {
    (1, 0): np.lib.format.read_array_header_1_0,
    (2, 0): np.lib.format.read_array_header_2_0,
}


class MLPPolicy:
    """A deterministic policy: raw observations (K,) or (N, K) to raw delta-v (3,) or (N, 3).

    K is the length of an observation of the kind ``observation`` (:mod:`zeb.core.observations`),
    12 for the game's.

    ``side`` is the side it was trained for (None: either), ``observation`` and ``scenario``
    what it observes and where (see :mod:`zeb.policies.manifest`). ``dead_zone``: actions
    shorter than this fraction of ``action_scale`` are flown as zero
    (:mod:`zeb.policies.dead_zone`). Raises ValueError when the layers do not chain from the
    observation to at least the 3 numbers of an action, or for a dead zone outside [0, 1).
    """

    def __init__(
        self,
        layers: Sequence[tuple[NDArray[np.float64], NDArray[np.float64]]],
        activation: str,
        observation_scale: NDArray[np.float64],
        action_scale: float,
        *,
        side: Side | str | None = None,
        observation: str = GAME_OBSERVATION,
        scenario: str = "default",
        dead_zone: float = NO_DEAD_ZONE,
    ) -> None:
        self.activation = check_choice("activation", activation, ACTIVATIONS)
        if not layers:
            raise ValueError("a policy needs at least one layer")
        self.observation = check_choice("observation", observation, OBSERVATION_SIZES)
        self.scenario = check_choice("scenario", scenario, scenario_names())
        self.side = None if side is None else side_of(side)
        self.layers = [(np.asarray(w, np.float64), np.asarray(b, np.float64)) for w, b in layers]
        _check_chain(self.layers, OBSERVATION_SIZES[observation])
        self.observation_scale = np.asarray(observation_scale, np.float64).reshape(
            OBSERVATION_SIZES[observation]
        )
        self.action_scale = float(action_scale)
        self.dead_zone = check_dead_zone(dead_zone)

    def reset(self, seed: Seed = None, rows: Rows = None) -> None:
        """Nothing to forget: the network keeps no memory and draws nothing."""

    def __call__(self, observations: ArrayLike) -> NDArray[np.float64]:
        raw = np.asarray(observations, dtype=np.float64)
        size = self.observation_scale.size
        if raw.shape[-1:] != (size,) or raw.ndim > 2:
            raise ValueError(
                f"observations must have shape ({size},) or (N, {size}), got {raw.shape}"
            )
        x = raw / self.observation_scale
        act = ACTIVATIONS[self.activation]
        for number, (weight, bias) in enumerate(self.layers):
            x = x @ weight.T + bias
            if number < len(self.layers) - 1:
                x = act(x)
        normalised = apply_dead_zone(np.clip(x[..., :3], -1.0, 1.0), self.dead_zone)
        return normalised * self.action_scale


def _check_chain(layers: Sequence[tuple[NDArray, NDArray]], inputs: int) -> None:
    width = inputs
    for number, (weight, bias) in enumerate(layers):
        if weight.ndim != 2 or weight.shape[1] != width or bias.shape != weight.shape[:1]:
            raise ValueError(
                f"layer {number} takes {width} inputs, but its weight has shape "
                f"{weight.shape} and its bias {bias.shape}"
            )
        width = weight.shape[0]
    if width < ACTION_SIZE:
        raise ValueError(f"the last layer gives {width} outputs, fewer than an action's 3")


def save_policy(path: str | os.PathLike[str], policy: MLPPolicy) -> None:
    """Write ``policy`` to ``path`` (a ``.npz`` file), whole, with its checksum."""
    arrays: dict[str, NDArray] = {
        "format_version": np.array(format_version(policy.dead_zone)),
        "activation": np.array(policy.activation),
        "observation_scale": policy.observation_scale,
        "action_scale": np.array(policy.action_scale),
        "observation": np.array(policy.observation),
        "scenario": np.array(policy.scenario),
    }
    if policy.side is not None:
        arrays["side"] = np.array(policy.side.role)
    if policy.dead_zone != NO_DEAD_ZONE:
        arrays["dead_zone"] = np.array(policy.dead_zone)
    for number, (weight, bias) in enumerate(policy.layers):
        arrays[f"weight_{number}"] = weight
        arrays[f"bias_{number}"] = bias
    arrays[CHECKSUM] = np.array(arrays_checksum(arrays))
    write_archive(path, {f"{key}{_NPY}": _npy_bytes(array) for key, array in arrays.items()})


def _npy_bytes(array: NDArray) -> bytes:
    buffer = io.BytesIO()
    np.lib.format.write_array(buffer, np.asarray(array), allow_pickle=False)
    return buffer.getvalue()


def load_policy(path: str | os.PathLike[str], side: Side | str | None = None) -> MLPPolicy:
    """The policy saved at ``path``, to fly ``side`` (None: the side it records, if any).

    Raises ValueError, in one line, if the file is not a policy file, is of format version 1
    (saying how to convert it) or records the other side.
    """
    policy = _load(path, accept_old=False)
    if side is not None:
        check_side(path, policy.side, side)
    return policy


def seal_policy(path: str | os.PathLike[str]) -> MLPPolicy:
    """Rewrite the ``.npz`` policy at ``path`` in the current format, with its checksum.

    A file of format version 1 is converted; it plays the same actions, bit for bit. Raises
    ValueError as :func:`load_policy`: a file whose checksum does not match is never sealed
    again.
    """
    policy = _load(path, accept_old=True)
    save_policy(path, policy)
    return policy


def _load(path: str | os.PathLike[str], accept_old: bool) -> MLPPolicy:
    if not os.path.isfile(path):
        raise ValueError(f"no saved policy at {os.fspath(path)!r}")
    with refusing(path):
        arrays = _read_arrays(path)
        policy = _policy(arrays)
        # Only a file that is a whole policy but for its checksum is told how to convert it.
        if "format_version" not in arrays and not accept_old:
            raise ValueError(old_format_reason(path))
    return policy


def _read_arrays(path: str | os.PathLike[str]) -> dict[str, NDArray]:
    """Every array of the archive at ``path``, each checked before its data is read."""
    try:
        with open_archive(path) as archive:
            members = archive.infolist()
            for info in members:
                if _key(info.filename) not in _KNOWN:
                    raise ValueError(f"it has a member zeb does not read: {info.filename!r}")
            total = sum(info.file_size for info in members)
            if total > _LARGEST:
                raise ValueError(
                    f"its members unpack to {total} bytes, more than {amount(_LARGEST)}"
                )
            return {_key(info.filename): _read_array(archive, info) for info in members}
    except ZIP_ERRORS:
        # NumPy's own texts would advise allow_pickle, never an answer for a file from elsewhere.
        raise ValueError(NOT_AN_ARCHIVE) from None


def _key(member: str) -> str:
    return member[: -len(_NPY)] if member.endswith(_NPY) else member


def _read_array(archive: zipfile.ZipFile, info: zipfile.ZipInfo) -> NDArray:
    """The member ``info``: its header checked, then exactly the data the header declares."""
    key = _key(info.filename)
    with archive.open(info) as stream:
        try:
            version = np.lib.format.read_magic(stream)
            read_header = _HEADER_READERS[version]
            shape, fortran_order, dtype = read_header(stream)
        except Exception:
            # Whatever the header makes NumPy's parser raise (its tokenizer's own errors
            # among them), the file is refused.
            raise ValueError(f"its {key} is not a plain NumPy array") from None
        if dtype.kind not in _PLAIN_KINDS or dtype.itemsize == 0:
            raise ValueError(f"its {key} holds {dtype.str} values, not plain numbers or text")
        count = math.prod(shape)
        if count > LARGEST_NETWORK:
            raise ValueError(f"its {key} has shape {shape}: more than {LARGEST_NETWORK} values")
        data = stream.read(count * dtype.itemsize)
        if len(data) != count * dtype.itemsize or stream.read(1):
            raise ValueError(f"its {key} does not hold the data its header declares")
    return np.frombuffer(data, dtype).reshape(shape, order="F" if fortran_order else "C")


def _check_version(version: NDArray) -> None:
    if version.shape != () or version.dtype.kind not in "iu":
        raise ValueError("its format_version is not a whole number")
    check_version(int(version), "it has")


def _policy(arrays: dict[str, NDArray]) -> MLPPolicy:
    """The policy in ``arrays``, checked; a file of format version 1 has no ``format_version``."""
    sealed = "format_version" in arrays
    if sealed:
        _check_version(arrays["format_version"])
    count = max(1, sum(1 for key in arrays if key.startswith("weight_")))
    layer_keys = [f"{kind}_{n}" for n in range(count) for kind in ("weight", "bias")]
    required = [*_SCALES_AND_ACTIVATION, *layer_keys, *([CHECKSUM] if sealed else [])]
    missing = [key for key in required if key not in arrays]
    if missing:
        raise ValueError(f"it lacks {', '.join(missing)}")
    if CHECKSUM in arrays:
        check_checksum(str(arrays[CHECKSUM]), arrays_checksum(arrays))
    for key, array in arrays.items():
        if key in _TEXTS and array.dtype.kind != "U":
            raise ValueError(f"its {key} is not text")
        if key not in _TEXTS and array.dtype.kind == "U":
            raise ValueError(f"its {key} is text, not numbers")
        if array.dtype.kind == "f":
            check_finite(f"its {key}", array)
    for key in ("action_scale", "dead_zone"):
        if key in arrays and arrays[key].shape != ():
            raise ValueError(f"its {key} is not one number")
    layers = [(arrays[f"weight_{n}"], arrays[f"bias_{n}"]) for n in range(count)]
    labels = {key: str(arrays[key]) for key in _LABELS if key in arrays}
    return MLPPolicy(
        layers,
        str(arrays["activation"]),
        arrays["observation_scale"],
        float(arrays["action_scale"]),
        dead_zone=arrays["dead_zone"].item() if "dead_zone" in arrays else NO_DEAD_ZONE,
        **labels,
    )
