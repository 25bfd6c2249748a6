"""Policies trained with Stable-Baselines3 and saved by ``zeb train`` as ``.zip``, read safely.

SB3's own loader unpickles the archive's ``data`` member, so a crafted file runs any code its
author wrote. zeb reads two members only: its manifest (:mod:`zeb.policies.manifest`) and SB3's
weights, ``policy.pth``, through ``torch.load(..., weights_only=True)``, which builds tensors
and nothing else. Before torch reads anything, the weights' size is checked against what the
manifest's network needs (:mod:`zeb.policies.limits`): ``policy.pth`` is itself a zip archive,
whose members must not unpack to more than that, so a small file cannot unpack into all of
memory. The manifest's checksum must then match the weights (:mod:`zeb.policies.checksum`),
and the weights must be exactly the tensors the manifest describes, finite. From them zeb
rebuilds what SB3's deterministic ``predict`` computes, the actor's mean action clipped to
[-1, 1], as a NumPy :class:`~zeb.policies.npz_file.MLPPolicy` (in float64, where SB3 computes
in float32), the same player a ``.npz`` policy has, with the manifest's dead zone
(:mod:`zeb.policies.dead_zone`).

The archives zeb writes (:func:`write_manifest`, :func:`seal_sb3_policy`) hold what SB3's
``PPO.load`` reads and the manifest, and nothing of the machine that wrote them: no
``system_info.txt``, no TensorBoard folder in ``data``, and fixed dates, so the same model
gives the same bytes.

Reading the weights needs PyTorch (not the rest of the ``train`` extra);
:func:`zeb.policies.make_policy` imports this module only for a ``.zip`` name.
"""

from __future__ import annotations

import io
import json
import math
import os
import zipfile
from typing import Any

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBSettings
from zeb.core.extras import require_torch
from zeb.core.observations import GAME_OBSERVATION
from zeb.core.scales import action_scale, observation_scale
from zeb.core.scenarios import DEFAULT_SCENARIO
from zeb.core.sides import Side, side_of
from zeb.policies.archives import ZIP_ERRORS, amount, open_archive, read_member, write_archive
from zeb.policies.checksum import old_format_reason
from zeb.policies.dead_zone import NO_DEAD_ZONE
from zeb.policies.limits import LARGEST_MANIFEST, LARGEST_NETWORK, TORCH_RECORDS, largest_for
from zeb.policies.manifest import (
    MANIFEST_NAME,
    PolicyManifest,
    check_finite,
    check_side,
    refusing,
)
from zeb.policies.npz_file import MLPPolicy

__all__ = [
    "WEIGHTS_NAME",
    "load_sb3_policy",
    "read_policy_weights",
    "seal_sb3_policy",
    "write_manifest",
]

WEIGHTS_NAME = "policy.pth"
"""SB3's member holding the policy's state dict."""

Layers = list[tuple[NDArray[np.float64], NDArray[np.float64]]]

_SB3_DATA = "data"
# What SB3's PPO.load reads, in the order SB3 writes it; its system_info.txt, which names the
# machine's system, is left out of the archives zeb writes.
_SB3_MEMBERS = (
    _SB3_DATA,
    "pytorch_variables.pth",
    WEIGHTS_NAME,
    "policy.optimizer.pth",
    "_stable_baselines3_version",
)


def load_sb3_policy(
    path: str | os.PathLike[str], settings: ZEBSettings, side: Side | str | None = None
) -> MLPPolicy:
    """The ``.zip`` policy at ``path`` flying ``side`` (None: its own) in games with ``settings``.

    The settings give the scales between raw and normalised units
    (:mod:`zeb.core.scales`). Raises ValueError, in one line, when the file is not a policy
    saved by ``zeb train`` or is another side's, and ImportError without PyTorch.
    """
    manifest, layers = _read(path)
    if side is not None:
        check_side(path, manifest.side, side)
    return MLPPolicy(
        layers,
        manifest.activation,
        observation_scale(settings, manifest.observation),
        action_scale(settings, manifest.side),
        side=manifest.side,
        observation=manifest.observation,
        scenario=manifest.scenario,
        dead_zone=manifest.dead_zone,
    )


def _read(path: str | os.PathLike[str]) -> tuple[PolicyManifest, Layers]:
    """The manifest and the actor's layers, observation to mean action, in float64."""
    manifest, state = read_policy_weights(path)
    return manifest, _actor_layers(state, manifest)


def read_policy_weights(path: str | os.PathLike[str]) -> tuple[PolicyManifest, dict[str, Any]]:
    """The manifest of the ``.zip`` policy at ``path`` and its checked weights, SB3's state dict.

    Nothing but the manifest and the tensors is read. Raises ValueError, in one line, when the
    file is not a policy saved by ``zeb train`` (or is of format version 1, saying how to
    convert it), and ImportError without PyTorch.
    """
    return _read_weights(path, accept_old=False)


def seal_sb3_policy(path: str | os.PathLike[str]) -> PolicyManifest:
    """Rewrite the ``.zip`` policy at ``path`` in the current format: sealed, without paths.

    A file of format version 1 is converted: its manifest gets its checksum, and the archive
    is written as :func:`write_manifest` writes one. The weights stay byte for byte, so it
    plays the same actions. Raises ValueError as :func:`read_policy_weights`: a file whose
    checksum does not match is never sealed again.
    """
    manifest, _ = _read_weights(path, accept_old=True)
    with refusing(path):
        members = _sb3_members(path, largest_for(_numbers(manifest)))
    return _write_policy(path, members, manifest)


def _read_weights(
    path: str | os.PathLike[str], accept_old: bool
) -> tuple[PolicyManifest, dict[str, Any]]:
    if not os.path.isfile(path):
        raise ValueError(f"no saved policy at {os.fspath(path)!r}")
    require_torch("reading a .zip policy")
    with refusing(path):
        manifest, weights = _manifest_and_weights(path)
        if manifest.checksum is not None:
            manifest.check_checksum(weights)
        state = _state_dict(weights)
        _check_tensors(state, manifest)
        # Only a file that is a whole policy but for its checksum is told how to convert it.
        if manifest.checksum is None and not accept_old:
            raise ValueError(old_format_reason(path))
    return manifest, state


def write_manifest(
    path: str | os.PathLike[str],
    side: Side | str,
    activation: str,
    observation: str = GAME_OBSERVATION,
    scenario: str = DEFAULT_SCENARIO,
    dead_zone: float = NO_DEAD_ZONE,
) -> PolicyManifest:
    """Add a manifest to the SB3 archive at ``path``, a ``MlpPolicy`` model flying ``side``.

    The network's sizes are read from its weights; ``activation`` is its activation's name
    (``"tanh"`` for SB3's default); ``dead_zone`` the fraction of the largest impulse below
    which its actions are flown as zero (:mod:`zeb.policies.dead_zone`). The archive is
    written again, whole, with what SB3's ``PPO.load`` reads, so it still reads the file, and
    the manifest with its checksum; SB3's ``system_info.txt`` and the TensorBoard folder in
    ``data`` are left out. Returns the manifest written. Raises ValueError when the archive
    has a manifest already or holds other weights than such a network.
    """
    with zipfile.ZipFile(path) as archive:
        if MANIFEST_NAME in archive.namelist():
            raise ValueError(f"{os.fspath(path)!r} has a {MANIFEST_NAME} already")
    members = _sb3_members(path, largest_for(LARGEST_NETWORK))
    state = _state_dict(members[WEIGHTS_NAME])
    manifest = PolicyManifest(
        side=side_of(side),
        hidden_sizes=_hidden_sizes(state, "policy_net"),
        value_hidden_sizes=_hidden_sizes(state, "value_net"),
        activation=activation,
        observation=observation,
        scenario=scenario,
        dead_zone=dead_zone,
    )
    _check_tensors(state, manifest)
    return _write_policy(path, members, manifest)


def _manifest_and_weights(path: str | os.PathLike[str]) -> tuple[PolicyManifest, bytes]:
    """The manifest and the weights' bytes, each read once its size is checked."""
    if os.path.getsize(path) == 0:
        raise ValueError("it is empty")
    try:
        with open_archive(path) as archive:
            names = set(archive.namelist())
            if MANIFEST_NAME not in names:
                raise ValueError(
                    f"it has no {MANIFEST_NAME}, so it is not a policy saved by zeb train"
                )
            if WEIGHTS_NAME not in names:
                raise ValueError(f"it has no {WEIGHTS_NAME}")
            manifest = PolicyManifest.from_json(
                read_member(archive, MANIFEST_NAME, LARGEST_MANIFEST)
            )
            numbers = _numbers(manifest)
            weights = read_member(archive, WEIGHTS_NAME, largest_for(numbers))
    except ZIP_ERRORS:
        raise ValueError("it is not a zip archive, or it is truncated") from None
    _check_torch_file(weights, numbers, len(_expected_shapes(manifest)))
    return manifest, weights


def _numbers(manifest: PolicyManifest) -> int:
    """How many numbers the manifest's network holds; ValueError past the cap."""
    numbers = sum(math.prod(shape) for shape in _expected_shapes(manifest).values())
    if numbers > LARGEST_NETWORK:
        raise ValueError(
            f"{MANIFEST_NAME} describes a network of {numbers} numbers, more than {LARGEST_NETWORK}"
        )
    return numbers


def _check_torch_file(weights: bytes, numbers: int, tensors: int) -> None:
    """Check the torch file's members, one per tensor and torch's own records, and their sizes
    against what ``numbers`` numbers need, before torch unpacks any of them."""
    largest = largest_for(numbers)
    try:
        with open_archive(io.BytesIO(weights), WEIGHTS_NAME, tensors + TORCH_RECORDS) as archive:
            total = sum(info.file_size for info in archive.infolist())
    except ZIP_ERRORS:
        raise ValueError(f"{WEIGHTS_NAME} is not a file of plain tensors") from None
    if total > largest:
        raise ValueError(
            f"{WEIGHTS_NAME} unpacks to {total} bytes, more than the {amount(largest)} "
            f"its network needs"
        )


def _sb3_members(path: str | os.PathLike[str], largest: int) -> dict[str, bytes]:
    """The members of the archive at ``path`` that SB3's ``PPO.load`` reads, each at most
    ``largest`` bytes."""
    try:
        with open_archive(path) as archive:
            names = set(archive.namelist())
            if WEIGHTS_NAME not in names:
                raise ValueError(f"it has no {WEIGHTS_NAME}")
            return {
                name: read_member(archive, name, largest) for name in _SB3_MEMBERS if name in names
            }
    except ZIP_ERRORS:
        raise ValueError("it is not a zip archive, or it is truncated") from None


def _write_policy(
    path: str | os.PathLike[str], members: dict[str, bytes], manifest: PolicyManifest
) -> PolicyManifest:
    """Write SB3's ``members`` and ``manifest``, sealed, to ``path``; returns the sealed one."""
    if _SB3_DATA in members:
        members = {**members, _SB3_DATA: _without_tensorboard_folder(members[_SB3_DATA])}
    sealed = manifest.sealed(members[WEIGHTS_NAME])
    write_archive(path, {**members, MANIFEST_NAME: sealed.to_json().encode()})
    return sealed


def _without_tensorboard_folder(data: bytes) -> bytes:
    """SB3's ``data`` member (JSON, whose pickled entries stay text) with ``tensorboard_log``,
    the absolute path of the run's logs, set to null."""
    try:
        fields = json.loads(data)
    except (RecursionError, ValueError):
        raise ValueError(f"SB3's {_SB3_DATA} member is not JSON") from None
    if not isinstance(fields, dict):
        raise ValueError(f"SB3's {_SB3_DATA} member is not a JSON object")
    # SB3 writes it with an indent of 4, and reads it back whatever the spacing.
    return json.dumps({**fields, "tensorboard_log": None}, indent=4).encode()


def _state_dict(weights: bytes) -> dict[str, Any]:
    import torch

    try:
        state = torch.load(io.BytesIO(weights), weights_only=True, map_location="cpu")
    except Exception:
        # Whatever the bytes make torch raise, the file is refused; torch's own text would
        # suggest weights_only=False, never an answer for a file from elsewhere.
        raise ValueError(f"{WEIGHTS_NAME} is not a file of plain tensors") from None
    if not isinstance(state, dict) or not all(
        isinstance(value, torch.Tensor) for value in state.values()
    ):
        raise ValueError(f"{WEIGHTS_NAME} does not hold a dict of tensors")
    return state


def _expected_shapes(manifest: PolicyManifest) -> dict[str, tuple[int, ...]]:
    """The tensors of SB3's ``MlpPolicy`` with the manifest's network, and their shapes."""
    shapes: dict[str, tuple[int, ...]] = {"log_std": (manifest.action_size,)}
    for net, sizes, head, outputs in (
        ("policy_net", manifest.hidden_sizes, "action_net", manifest.action_size),
        ("value_net", manifest.value_hidden_sizes, "value_net", 1),
    ):
        width = manifest.observation_size
        # SB3 numbers the layers of its Sequential: each linear layer is followed by its activation.
        for number, size in enumerate(sizes):
            shapes[f"mlp_extractor.{net}.{2 * number}.weight"] = (size, width)
            shapes[f"mlp_extractor.{net}.{2 * number}.bias"] = (size,)
            width = size
        shapes[f"{head}.weight"] = (outputs, width)
        shapes[f"{head}.bias"] = (outputs,)
    return shapes


def _check_tensors(state: dict[str, Any], manifest: PolicyManifest) -> None:
    import torch

    expected = _expected_shapes(manifest)
    missing = [key for key in expected if key not in state]
    if missing:
        raise ValueError(f"{WEIGHTS_NAME} lacks {', '.join(missing)}")
    extra = [_shown(key) for key in state if key not in expected]
    if extra:
        raise ValueError(
            f"{WEIGHTS_NAME} has tensors that {MANIFEST_NAME} does not describe: {', '.join(extra)}"
        )
    for key, shape in expected.items():
        tensor = state[key]
        if tensor.layout is not torch.strided or not tensor.is_floating_point():
            raise ValueError(f"{WEIGHTS_NAME}'s {key} is not a dense tensor of floats")
        if tuple(tensor.shape) != shape:
            raise ValueError(
                f"{WEIGHTS_NAME}'s {key} has shape {tuple(tensor.shape)}, "
                f"where {MANIFEST_NAME} implies {shape}"
            )
        check_finite(f"{WEIGHTS_NAME}'s {key}", tensor.detach().double().numpy())


def _shown(key: object) -> str:
    """A tensor's name as the file gives it, quoted unless it is printable text."""
    return key if isinstance(key, str) and key.isprintable() else repr(key)


def _hidden_sizes(state: dict[str, Any], net: str) -> tuple[int, ...]:
    prefix = f"mlp_extractor.{net}."
    layers = sorted(
        int(key[len(prefix) :].split(".")[0])
        for key in state
        if key.startswith(prefix) and key.endswith(".bias")
    )
    return tuple(int(state[f"{prefix}{number}.bias"].shape[0]) for number in layers)


def _actor_layers(state: dict[str, Any], manifest: PolicyManifest) -> Layers:
    names = [f"mlp_extractor.policy_net.{2 * n}" for n in range(len(manifest.hidden_sizes))]
    return [
        (
            state[f"{name}.weight"].detach().double().numpy(),
            state[f"{name}.bias"].detach().double().numpy(),
        )
        for name in [*names, "action_net"]
    ]
