"""Checkpoints of ``zeb train``: all a run needs to go on exactly, as plain data, written whole.

A checkpoint is the folder ``checkpoints/step_N/`` of a run directory, N the steps trained so
far, written by :func:`zeb.core.files.atomic_folder`: filled under a temporary name, marked
with ``complete.json`` (every file's size and SHA-256) and renamed into place, so a full disk or
a crash never leaves a half-written one under that name. It holds:

- ``policy.pth``: the policy's state dict (``torch.save``; tensors only);
- ``optimizer.pth``: the optimiser's state dict (its tensors, step counts and settings);
- ``games.bin``: every game's snapshot (:meth:`zeb.BatchEnv.get_state`);
- ``state.json``: the model's counters and last episodes, the environment's fields, the opponent
  policy's memory and draws (:mod:`zeb.policies.state`) and the random generators' scalars;
- ``arrays.npz``: the arrays ``state.json`` names (the last observations, the opponent's
  per-game memory, PyTorch's and NumPy's generator states, ...);
- ``curve.json``: the learning curve so far;
- ``complete.json``: the mark.

Nothing in it is unpickled: the weights are read with ``torch.load(..., weights_only=True)``,
which builds tensors and nothing else, the arrays with ``allow_pickle=False``, the games by
zeb's own snapshot reader, which validates them, and the rest as JSON. The model and its
environment are built afresh from the run's configuration, and the checkpoint's values are
assigned onto them only where their names, types and shapes match.
"""

from __future__ import annotations

import contextlib
import io
import json
import pickle
import warnings
from collections import deque
from collections.abc import Iterator, Mapping
from pathlib import Path
from typing import Any

import numpy as np
import torch
from numpy.typing import NDArray
from stable_baselines3 import PPO

from zeb.core.files import atomic_folder
from zeb.policies.state import restore_state, save_state
from zeb.train.runs import CHECKPOINTS
from zeb.train.sb3.vec_env import BatchVecEnv

__all__ = [
    "CHECKPOINT_FILES",
    "load_checkpoint",
    "save_checkpoint",
]

POLICY_WEIGHTS, OPTIMIZER, GAMES = "policy.pth", "optimizer.pth", "games.bin"
STATE, ARRAYS, CURVE = "state.json", "arrays.npz", "curve.json"
CHECKPOINT_FILES = (POLICY_WEIGHTS, OPTIMIZER, GAMES, STATE, ARRAYS, CURVE)
"""The files of a checkpoint besides its mark."""
FORMAT_VERSION = 1
# What PPO keeps between rollouts besides its weights, its episode buffers and the environment:
# what ``learn(reset_num_timesteps=False)`` goes on from.
_MODEL_FIELDS = (
    "num_timesteps",
    "_n_updates",
    "_episode_num",
    "_current_progress_remaining",
    "_last_obs",
    "_last_episode_starts",
)
_NUMPY_GENERATOR = "MT19937"


def save_checkpoint(model: PPO, out: Path, curve: list[dict[str, float]]) -> Path:
    """Write the checkpoint of ``model`` at its step count into run directory ``out``, whole.

    With the random generators PPO samples the same actions after a resume, so the run goes on
    exactly as if it had not stopped. Returns the checkpoint's folder.
    """
    env = _batch_env(model)
    arrays: dict[str, NDArray[Any]] = {}
    state = {
        "format_version": FORMAT_VERSION,
        "model": save_state(model, arrays, "model", _MODEL_FIELDS),
        "episodes": list(model.ep_info_buffer or ()),
        "successes": [bool(success) for success in model.ep_success_buffer or ()],
        "env": env.save_state(arrays),
        "random": _random_state(arrays),
    }
    folder = out / CHECKPOINTS / f"step_{model.num_timesteps}"
    with atomic_folder(folder) as temporary:
        (temporary / POLICY_WEIGHTS).write_bytes(_tensor_bytes(model.policy.state_dict()))
        (temporary / OPTIMIZER).write_bytes(_tensor_bytes(model.policy.optimizer.state_dict()))
        (temporary / GAMES).write_bytes(env.batch.get_state())
        (temporary / STATE).write_text(json.dumps(state), encoding="utf-8")
        np.savez(temporary / ARRAYS, **arrays)
        (temporary / CURVE).write_text(json.dumps(curve), encoding="utf-8")
    return folder


def _tensor_bytes(state: object) -> bytes:
    """What ``torch.save`` writes for ``state``, made in memory: writing it to a file then fails
    as every other write does (an OSError on a full disk), not with PyTorch's own error."""
    buffer = io.BytesIO()
    torch.save(state, buffer)
    return buffer.getvalue()


def load_checkpoint(folder: Path, model: PPO) -> list[dict[str, float]]:
    """Bring ``model`` and its environment, built afresh from the run's configuration as a new
    run builds them, to checkpoint ``folder``; returns the learning curve so far.

    Raises ValueError in one line naming the file that cannot be read or does not fit the
    model; the model is then partly restored, and is to be thrown away.
    """
    env = _batch_env(model)
    with _reading(folder, POLICY_WEIGHTS) as path:
        _load_weights(model.policy, _tensors(path))
    with _reading(folder, OPTIMIZER) as path:
        optimizer = model.policy.optimizer
        saved = _tensors(path)
        _check_optimizer_state(optimizer, saved)
        optimizer.load_state_dict(saved)
    with _reading(folder, GAMES) as path:
        env.batch.set_state(path.read_bytes())
    with _reading(folder, ARRAYS) as path, np.load(path, allow_pickle=False) as archive:
        arrays = {name: archive[name] for name in archive.files}
    with _reading(folder, STATE) as path:
        _restore_state(model, env, json.loads(path.read_text(encoding="utf-8")), arrays)
    with _reading(folder, CURVE) as path:
        return _records(json.loads(path.read_text(encoding="utf-8")), "the curve")


def _batch_env(model: PPO) -> BatchVecEnv:
    env = model.get_env()
    if not isinstance(env, BatchVecEnv):
        raise TypeError(f"a checkpoint is of PPO on a BatchVecEnv, not on {type(env).__name__}")
    return env


@contextlib.contextmanager
def _reading(folder: Path, name: str) -> Iterator[Path]:
    """``folder/name``, with any failure to read it or to fit it to the model turned into one
    ValueError that names the file: a parser of a damaged or crafted file may fail in any way
    of its own."""
    try:
        yield folder / name
    except Exception as error:  # noqa: BLE001
        raise ValueError(f"cannot resume from {folder}: {name}: {_first_line(error)}") from None


def _first_line(error: Exception) -> str:
    lines = str(error).strip().splitlines()
    return lines[0] if lines else type(error).__name__


def _tensors(path: Path) -> object:
    """What ``torch.save`` wrote at ``path``, if it is tensors and plain values only."""
    try:
        with warnings.catch_warnings():
            # On a file it did not write itself PyTorch warns before it refuses: one line will do.
            warnings.simplefilter("ignore")
            return torch.load(path, weights_only=True, map_location="cpu")
    except pickle.UnpicklingError:
        raise ValueError("it holds objects other than tensors, which zeb does not load") from None
    except (RuntimeError, OSError, EOFError) as error:
        raise ValueError(f"it is not a file of tensors ({_first_line(error)})") from None


def _load_weights(policy: torch.nn.Module, saved: object) -> None:
    live = policy.state_dict()
    if not isinstance(saved, dict) or sorted(saved) != sorted(live):
        raise ValueError("its tensors are not those of the model's network")
    for name, tensor in live.items():
        _check_tensor(name, saved[name], tensor)
    policy.load_state_dict(saved)


def _check_tensor(name: str, saved: object, live: torch.Tensor) -> None:
    if not isinstance(saved, torch.Tensor):
        raise ValueError(f"{name} is a {type(saved).__name__}, not a tensor")
    if saved.shape != live.shape or saved.dtype != live.dtype:
        raise ValueError(
            f"{name} is {saved.dtype} {tuple(saved.shape)}, not {live.dtype} {tuple(live.shape)}"
        )


def _check_optimizer_state(optimizer: torch.optim.Optimizer, saved: object) -> None:
    """Refuse an optimiser state whose groups, settings or tensors differ from those of the
    fresh ``optimizer``."""
    live = optimizer.state_dict()
    if not isinstance(saved, dict) or sorted(saved) != ["param_groups", "state"]:
        raise ValueError("it is not an optimiser's state")
    groups, live_groups = saved["param_groups"], live["param_groups"]
    if not isinstance(groups, list) or len(groups) != len(live_groups):
        raise ValueError("its parameter groups are not the model's")
    for group, live_group in zip(groups, live_groups):
        if not isinstance(group, dict) or sorted(group) != sorted(live_group):
            raise ValueError("its parameter groups are not the model's")
        for key, value in live_group.items():
            if not _same_kind(group[key], value):
                raise ValueError(f"its setting {key} is {group[key]!r}, not like {value!r}")
    # The state's parameters are numbered through the groups in order.
    shapes = [p.shape for group in optimizer.param_groups for p in group["params"]]
    state = saved["state"]
    if not isinstance(state, dict):
        raise ValueError("it is not an optimiser's state")
    for index, moments in state.items():
        if not (isinstance(index, int) and 0 <= index < len(shapes) and isinstance(moments, dict)):
            raise ValueError(f"its state {index!r} is of no parameter of the model")
        for key, value in moments.items():
            if not isinstance(value, torch.Tensor) or value.shape not in ((), shapes[index]):
                raise ValueError(f"its {key} of parameter {index} does not fit the parameter")


def _same_kind(saved: object, live: object) -> bool:
    """Whether ``saved`` is a value of the kind of ``live``: same type, same length and kinds
    of items."""
    if type(saved) is not type(live):
        return False
    if isinstance(live, (list, tuple)):
        assert isinstance(saved, (list, tuple))
        return len(saved) == len(live) and all(map(_same_kind, saved, live))
    return True


def _restore_state(
    model: PPO, env: BatchVecEnv, state: object, arrays: Mapping[str, NDArray[Any]]
) -> None:
    if not isinstance(state, dict) or state.get("format_version") != FORMAT_VERSION:
        raise ValueError(f"it is not of checkpoint format {FORMAT_VERSION}")
    env.restore_state(state.get("env"), arrays)
    # What a fresh start would set them to, so that the saved ones must have their shapes.
    model._last_obs = env.observations()
    model._last_episode_starts = np.ones(env.num_envs, dtype=bool)
    restore_state(model, state.get("model"), arrays, "model", env.num_envs, _MODEL_FIELDS)
    window = model._stats_window_size
    model.ep_info_buffer = deque(_records(state.get("episodes"), "the episodes"), maxlen=window)
    successes = state.get("successes")
    if not (isinstance(successes, list) and all(isinstance(s, bool) for s in successes)):
        raise ValueError("its successes are not a list of true and false")
    model.ep_success_buffer = deque(successes, maxlen=window)
    _restore_random(state.get("random"), arrays)


def _records(value: object, what: str) -> list[dict[str, float]]:
    """``value`` if it is a list of records of numbers by name, as episodes and curve points
    are."""
    if isinstance(value, list) and all(
        isinstance(record, dict)
        and all(isinstance(name, str) and _is_number(number) for name, number in record.items())
        for record in value
    ):
        return value
    raise ValueError(f"{what} are not a list of records of numbers")


def _is_number(value: object) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _random_state(arrays: dict[str, NDArray[Any]]) -> dict[str, Any]:
    """PyTorch's and NumPy's global generators: their arrays into ``arrays``, the rest
    returned."""
    arrays["random/torch"] = torch.get_rng_state().numpy()
    kind, keys, position, has_gauss, cached_gaussian = np.random.get_state()
    arrays["random/numpy"] = keys
    return {"numpy": [kind, int(position), int(has_gauss), float(cached_gaussian)]}


def _restore_random(saved: object, arrays: Mapping[str, NDArray[Any]]) -> None:
    torch_state, keys = arrays.get("random/torch"), arrays.get("random/numpy")
    live_torch, (_, live_keys, *_) = torch.get_rng_state(), np.random.get_state()
    if not (
        isinstance(saved, dict)
        and isinstance(torch_state, np.ndarray)
        and torch_state.dtype == np.uint8
        and torch_state.shape == tuple(live_torch.shape)
        and isinstance(keys, np.ndarray)
        and keys.dtype == live_keys.dtype
        and keys.shape == live_keys.shape
    ):
        raise ValueError("its random generators are not PyTorch's and NumPy's")
    numpy_state = saved.get("numpy")
    if not (
        isinstance(numpy_state, list)
        and len(numpy_state) == 4
        and numpy_state[0] == _NUMPY_GENERATOR
        and [type(value) for value in numpy_state[1:]] == [int, int, float]
    ):
        raise ValueError("its random generators are not PyTorch's and NumPy's")
    np.random.set_state((_NUMPY_GENERATOR, keys, *numpy_state[1:]))
    torch.set_rng_state(torch.from_numpy(torch_state.copy()))
