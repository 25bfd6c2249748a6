"""An object's state as plain data, and back onto one built afresh: above all a policy's.

A policy that keeps memory between steps (the scripted policies' per-game arrays, the draws of
:class:`~zeb.policies.baselines.RandomThrust` and of a mixture, a mixture's members) is saved
here as JSON and NumPy arrays, never as objects: :func:`save_state` walks the attributes of the
policy and of the objects it holds, and :func:`restore_state` assigns the saved values back
onto a policy built afresh the same way (by name, from the same settings). Nothing is
constructed from the saved data but arrays, numbers, strings and generator states, so a
crafted file cannot run anything; a file whose structure or types differ from the fresh
policy's is refused with a ValueError. Given the names of some fields, the same two functions
save and restore those fields of any object (``zeb train``'s checkpoints keep the environment's
and the model's so).

The saved tree is JSON; each node is one of:

- ``{"array": key}``: a NumPy array, stored under ``key`` beside the tree;
- ``{"generator": state}``: a :class:`numpy.random.Generator`, its ``bit_generator.state``;
- ``{"value": v}``: None, a bool, an int, a float or a string;
- ``{"record": repr}``: a frozen dataclass (a :class:`~zeb.core.sides.Side`), which the fresh
  policy must already hold;
- ``{"list": [...]}``, ``{"tuple": [...]}``, ``{"dict": {...}}`` (string keys);
- ``{"object": "module.Class", "fields": {...}}``: any other object, by its attributes.

A policy's memory of a batch is sized by its first call, so an array (or None) may stand where
the fresh policy holds None or an array of another number of rows, provided it has one row per
game of the batch (or none); every other array keeps the fresh one's type, dtype and shape.
"""

from __future__ import annotations

import dataclasses
import inspect
from collections.abc import Mapping, MutableMapping, Sequence
from typing import Any, Union

import numpy as np
from numpy.typing import NDArray

__all__ = ["StateNode", "restore_state", "save_state"]

StateNode = dict[str, Any]
"""One node of a saved tree: a JSON object (see the module's text)."""

_VALUES = (bool, int, float, str)
_Leaf = Union[None, bool, int, float, str, NDArray[Any]]


def save_state(
    root: object,
    arrays: MutableMapping[str, NDArray[Any]],
    key: str,
    fields: Sequence[str] | None = None,
) -> StateNode:
    """The tree of ``root``'s state; its arrays go into ``arrays`` under keys starting ``key/``.

    ``fields`` limits the walk to those attributes of ``root`` (all of them by default).
    Raises TypeError for a value of a kind the tree cannot hold, such as a function.
    """
    if fields is None:
        return _saved(root, arrays, key)
    return _object_node(root, fields, arrays, key)


def restore_state(
    root: object,
    node: object,
    arrays: Mapping[str, NDArray[Any]],
    key: str,
    rows: int,
    fields: Sequence[str] | None = None,
) -> None:
    """Assign the state in ``node`` (from :func:`save_state` with ``key``) back onto ``root``.

    ``root`` is built afresh as the saved one was; ``rows`` is the number of games of the batch
    it plays, ``fields`` the attributes that were saved. Raises ValueError, naming where from
    ``key`` on, when the saved structure or a value's type differs from ``root``'s; ``root``
    may then be partly restored, and is to be thrown away.
    """
    walk = _Restore(arrays, rows)
    if fields is None:
        walk.restored(root, node, key)
    else:
        walk.restore_fields(root, node, fields, key)


def _class_name(value: object) -> str:
    kind = type(value)
    return f"{kind.__module__}.{kind.__qualname__}"


def _object_node(
    value: object, fields: Sequence[str], arrays: MutableMapping[str, NDArray[Any]], key: str
) -> StateNode:
    attributes = vars(value)
    return {
        "object": _class_name(value),
        "fields": {name: _saved(attributes[name], arrays, f"{key}/{name}") for name in fields},
    }


def _saved(value: object, arrays: MutableMapping[str, NDArray[Any]], key: str) -> StateNode:
    if value is None or isinstance(value, _VALUES):
        return {"value": value}
    if isinstance(value, np.ndarray):
        arrays[key] = value
        return {"array": key}
    if isinstance(value, np.random.Generator):
        return {"generator": value.bit_generator.state}
    if isinstance(value, (list, tuple)):
        items = [_saved(item, arrays, f"{key}/{number}") for number, item in enumerate(value)]
        return {"list" if isinstance(value, list) else "tuple": items}
    if isinstance(value, dict) and all(isinstance(name, str) for name in value):
        return {
            "dict": {name: _saved(item, arrays, f"{key}/{name}") for name, item in value.items()}
        }
    if dataclasses.is_dataclass(value) and type(value).__dataclass_params__.frozen:  # type: ignore[attr-defined]
        return {"record": repr(value)}
    if hasattr(value, "__dict__") and not (
        inspect.isroutine(value) or inspect.isclass(value) or inspect.ismodule(value)
    ):
        return _object_node(value, list(vars(value)), arrays, key)
    raise TypeError(f"{key}: a {type(value).__name__} cannot be saved as plain data")


class _Restore:
    """One restore: the saved arrays and the batch's rows, with the checks of every node."""

    def __init__(self, arrays: Mapping[str, NDArray[Any]], rows: int) -> None:
        self.arrays, self.rows = arrays, rows

    def restored(self, live: object, node: object, where: str) -> object:
        """The value to put where ``live`` is: ``live`` itself, restored in place, or a new
        leaf."""
        if not isinstance(node, dict) or len(node) != (2 if "object" in node else 1):
            raise ValueError(f"{where}: not a saved state")
        kind, saved = next(iter(node.items()))
        if kind == "object":
            return self._object(live, node, where)
        if kind == "generator":
            return self._generator(live, saved, where)
        if kind == "record":
            if not (dataclasses.is_dataclass(live) and repr(live) == saved):
                raise ValueError(f"{where}: saved {saved}, the fresh one has {live!r}")
            return live
        if kind in ("list", "tuple"):
            return self._sequence(live, kind, saved, where)
        if kind == "dict":
            return self._dict(live, saved, where)
        if kind == "value":
            if not (saved is None or isinstance(saved, _VALUES)):
                raise ValueError(f"{where}: a {type(saved).__name__} is not a plain value")
            return self._leaf(live, saved, where)
        if kind == "array":
            return self._leaf(live, self._array(saved, where), where)
        raise ValueError(f"{where}: unknown kind {kind!r}")

    def restore_fields(
        self, live: object, node: object, fields: Sequence[str] | None, where: str
    ) -> None:
        if not isinstance(node, dict) or node.get("object") != _class_name(live):
            raise ValueError(f"{where}: saved a different object than a {_class_name(live)}")
        saved = node.get("fields")
        attributes = vars(live)
        names = list(attributes) if fields is None else list(fields)
        if not isinstance(saved, dict) or sorted(saved) != sorted(names):
            raise ValueError(f"{where}: its saved fields differ from the fresh one's")
        for name in names:
            # Straight into the instance's attributes, as unpickling would: no property or
            # setter of the class runs.
            attributes[name] = self.restored(attributes[name], saved[name], _child(where, name))

    def _object(self, live: object, node: dict[str, Any], where: str) -> object:
        if not hasattr(live, "__dict__"):
            raise ValueError(f"{where}: saved an object, the fresh one has a {type(live).__name__}")
        self.restore_fields(live, node, None, where)
        return live

    def _generator(self, live: object, saved: object, where: str) -> object:
        if not isinstance(live, np.random.Generator):
            raise ValueError(
                f"{where}: saved a generator, the fresh one has a {type(live).__name__}"
            )
        wanted = type(live.bit_generator).__name__
        if not isinstance(saved, dict) or saved.get("bit_generator") != wanted:
            raise ValueError(f"{where}: not the state of a {wanted} generator")
        try:
            live.bit_generator.state = saved
        except (TypeError, ValueError, KeyError, OverflowError) as error:
            raise ValueError(f"{where}: not the state of a {wanted} generator ({error})") from None
        return live

    def _sequence(self, live: object, kind: str, saved: object, where: str) -> object:
        if type(live).__name__ != kind or not isinstance(saved, list):
            raise ValueError(f"{where}: saved a {kind}, the fresh one has a {type(live).__name__}")
        assert isinstance(live, (list, tuple))
        if len(saved) != len(live):
            raise ValueError(f"{where}: saved {len(saved)} items, the fresh one has {len(live)}")
        items = [
            self.restored(item, node, _child(where, str(n)))
            for n, (item, node) in enumerate(zip(live, saved))
        ]
        if isinstance(live, list):
            live[:] = items
            return live
        return tuple(items)

    def _dict(self, live: object, saved: object, where: str) -> object:
        if (
            not isinstance(live, dict)
            or not isinstance(saved, dict)
            or sorted(saved) != sorted(live)
        ):
            raise ValueError(f"{where}: the saved keys differ from the fresh one's")
        for name in list(live):
            live[name] = self.restored(live[name], saved[name], _child(where, name))
        return live

    def _array(self, key: object, where: str) -> NDArray[Any]:
        if not isinstance(key, str) or key not in self.arrays:
            raise ValueError(f"{where}: its array {key!r} is missing")
        return self.arrays[key]

    def _leaf(self, live: object, saved: _Leaf, where: str) -> _Leaf:
        if isinstance(saved, np.ndarray):
            if saved.dtype.kind not in "biuf":
                raise ValueError(f"{where}: an array of {saved.dtype} is not plain numbers")
            if live is None:
                return self._batch_memory(saved, where)  # memory sized by the first call
            if isinstance(live, np.ndarray) and saved.dtype == live.dtype:
                if saved.shape == live.shape:
                    return saved.copy()
                if saved.shape[1:] == live.shape[1:]:
                    return self._batch_memory(saved, where)
        elif type(saved) is type(live) or (
            (saved is None or live is None) and _is_data(saved) and _is_data(live)
        ):
            # None: memory not sized yet, or forgotten at a reset.
            return saved
        raise ValueError(
            f"{where}: saved {_described(saved)}, the fresh one has {_described(live)}"
        )

    def _batch_memory(self, saved: NDArray[Any], where: str) -> NDArray[Any]:
        if saved.ndim == 0 or len(saved) not in (0, self.rows):
            raise ValueError(f"{where}: saved {saved.shape}, not one row per game of {self.rows}")
        return saved.copy()


def _is_data(value: object) -> bool:
    """Whether ``value`` is a leaf of plain data, which None may stand for or replace."""
    return value is None or isinstance(value, (np.ndarray, *_VALUES))


def _child(where: str, name: str) -> str:
    return f"{where}/{name}"


def _described(value: object) -> str:
    if isinstance(value, np.ndarray):
        return f"an array of {value.dtype} {value.shape}"
    return f"a {type(value).__name__}"
