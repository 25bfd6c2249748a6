"""Policies trained with Stable-Baselines3 and saved by ``zeb train`` as ``.zip``, read safely.

SB3's own loader unpickles the archive's ``data`` member, so a crafted file runs any code its
author wrote. zeb reads two members only: its manifest (:mod:`zeb.policies.manifest`) and SB3's
weights, ``policy.pth``, through ``torch.load(..., weights_only=True)``, which builds tensors
and nothing else. The weights must be exactly the tensors the manifest describes. From them
zeb rebuilds what SB3's deterministic ``predict`` computes, the actor's mean action clipped to
[-1, 1], as a NumPy :class:`~zeb.policies.npz_file.MLPPolicy` (in float64, where SB3 computes
in float32), the same player a ``.npz`` policy has.

Reading the weights needs PyTorch (not the rest of the ``train`` extra);
:func:`zeb.policies.make_policy` imports this module only for a ``.zip`` name.
"""

from __future__ import annotations

import io
import os
import zipfile
import zlib
from typing import Any

import numpy as np
from numpy.typing import NDArray

from _zeb_py import ZEBSettings
from zeb.core.extras import require_torch
from zeb.core.observations import GAME_OBSERVATION
from zeb.core.scales import action_scale, observation_scale
from zeb.core.scenarios import DEFAULT_SCENARIO
from zeb.core.sides import Side, side_of
from zeb.policies.manifest import MANIFEST_NAME, PolicyManifest, check_side
from zeb.policies.npz_file import MLPPolicy

__all__ = ["WEIGHTS_NAME", "load_sb3_policy", "read_policy_weights", "write_manifest"]

WEIGHTS_NAME = "policy.pth"
"""SB3's member holding the policy's state dict."""

Layers = list[tuple[NDArray[np.float64], NDArray[np.float64]]]

# What zeb reads of a member at most, so a small crafted archive cannot unpack into all of
# memory: a manifest is a few hundred bytes, the weights of a 64 x 64 network 40 KB.
_LARGEST = {MANIFEST_NAME: 2**20, WEIGHTS_NAME: 64 * 2**20}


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
    )


def _read(path: str | os.PathLike[str]) -> tuple[PolicyManifest, Layers]:
    """The manifest and the actor's layers, observation to mean action, in float64."""
    manifest, state = read_policy_weights(path)
    return manifest, _actor_layers(state, manifest)


def read_policy_weights(path: str | os.PathLike[str]) -> tuple[PolicyManifest, dict[str, Any]]:
    """The manifest of the ``.zip`` policy at ``path`` and its checked weights, SB3's state dict.

    Nothing but the manifest and the tensors is read. Raises ValueError, in one line, when the
    file is not a policy saved by ``zeb train``, and ImportError without PyTorch.
    """
    name = repr(os.fspath(path))
    if not os.path.isfile(path):
        raise ValueError(f"no saved policy at {name}")
    require_torch("reading a .zip policy")
    try:
        manifest_text, weights = _members(path)
        manifest = PolicyManifest.from_json(manifest_text)
        state = _state_dict(weights)
        _check_tensors(state, manifest)
    except ValueError as error:
        raise ValueError(f"{name} is not a zeb policy file: {error}") from None
    return manifest, state


def write_manifest(
    path: str | os.PathLike[str],
    side: Side | str,
    activation: str,
    observation: str = GAME_OBSERVATION,
    scenario: str = DEFAULT_SCENARIO,
) -> PolicyManifest:
    """Add a manifest to the SB3 archive at ``path``, a ``MlpPolicy`` model flying ``side``.

    The network's sizes are read from its weights; ``activation`` is its activation's name
    (``"tanh"`` for SB3's default). SB3's members stay, so ``PPO.load`` still reads the file.
    Raises ValueError when the archive has a manifest already or holds other weights than
    such a network.
    """
    with zipfile.ZipFile(path) as archive:
        if MANIFEST_NAME in archive.namelist():
            raise ValueError(f"{os.fspath(path)!r} has a {MANIFEST_NAME} already")
        state = _state_dict(archive.read(WEIGHTS_NAME))
    manifest = PolicyManifest(
        side=side_of(side),
        hidden_sizes=_hidden_sizes(state, "policy_net"),
        value_hidden_sizes=_hidden_sizes(state, "value_net"),
        activation=activation,
        observation=observation,
        scenario=scenario,
    )
    _check_tensors(state, manifest)
    with zipfile.ZipFile(path, "a", compression=zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(MANIFEST_NAME, manifest.to_json())
    return manifest


def _members(path: str | os.PathLike[str]) -> tuple[bytes, bytes]:
    """The manifest's and the weights' bytes; nothing else in the archive is read."""
    if os.path.getsize(path) == 0:
        raise ValueError("it is empty")
    try:
        with zipfile.ZipFile(path) as archive:
            # A truncated file can end inside a stored member that is itself a zip (a torch
            # file is one), whose directory zipfile then takes for the whole archive's.
            if min((info.header_offset for info in archive.infolist()), default=0) != 0:
                raise zipfile.BadZipFile
            names = set(archive.namelist())
            if MANIFEST_NAME not in names:
                raise ValueError(
                    f"it has no {MANIFEST_NAME}, so it is not a policy saved by zeb train"
                )
            if WEIGHTS_NAME not in names:
                raise ValueError(f"it has no {WEIGHTS_NAME}")
            for name, largest in _LARGEST.items():
                if archive.getinfo(name).file_size > largest:
                    raise ValueError(f"{name} is larger than {largest // 2**20} MiB")
            return archive.read(MANIFEST_NAME), archive.read(WEIGHTS_NAME)
    except (EOFError, NotImplementedError, zipfile.BadZipFile, zlib.error):
        raise ValueError("it is not a zip archive, or it is truncated") from None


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
    expected = _expected_shapes(manifest)
    missing = [key for key in expected if key not in state]
    if missing:
        raise ValueError(f"{WEIGHTS_NAME} lacks {', '.join(missing)}")
    extra = [key for key in state if key not in expected]
    if extra:
        raise ValueError(
            f"{WEIGHTS_NAME} has tensors that {MANIFEST_NAME} does not describe: {', '.join(extra)}"
        )
    for key, shape in expected.items():
        if tuple(state[key].shape) != shape:
            raise ValueError(
                f"{WEIGHTS_NAME}'s {key} has shape {tuple(state[key].shape)}, "
                f"where {MANIFEST_NAME} implies {shape}"
            )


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
