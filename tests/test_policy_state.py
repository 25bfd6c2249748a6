"""A policy's memory and draws saved as plain data and restored onto a policy built afresh."""

from __future__ import annotations

import copy
import json

import numpy as np
import pytest

from zeb.core.sides import EVADER, PURSUER
from zeb.policies import make_policy
from zeb.policies.state import restore_state, save_state

ROWS = 5
OBSERVATIONS = np.random.default_rng(0).normal(scale=7000.0, size=(ROWS, 12))


def _played(name: str, side, seed: int = 3):
    """Policy ``name`` after a few steps of a batch, with a game started anew in between."""
    policy = make_policy(name, side, seed=seed)
    for step in range(4):
        policy(OBSERVATIONS + step)
        if step == 1 and hasattr(policy, "reset"):
            policy.reset(rows=[1, 3])
    return policy


def _saved(policy) -> tuple[dict, dict]:
    arrays: dict = {}
    tree = json.loads(json.dumps(save_state(policy, arrays, "opponent")))  # as a file holds it
    return tree, {key: value.copy() for key, value in arrays.items()}


@pytest.mark.parametrize(
    ("name", "side"),
    [
        ("closing,random", PURSUER),
        ("intercept", PURSUER),
        ("dodge,random,flee", EVADER),
        ("ppo", EVADER),
    ],
)
def test_a_restored_policy_goes_on_exactly(name, side):
    played = _played(name, side)
    tree, arrays = _saved(played)
    fresh = make_policy(name, side, seed=99)  # other draws: only the restore can match them
    restore_state(fresh, tree, arrays, "opponent", ROWS)
    for step in range(6):
        if step == 3 and hasattr(played, "reset"):
            played.reset(rows=[0])
            fresh.reset(rows=[0])
        np.testing.assert_array_equal(fresh(OBSERVATIONS - step), played(OBSERVATIONS - step))


def _set_array(key, value):
    def change(tree, arrays):
        arrays[key] = value

    return change


def _set_node(path, node):
    def change(tree, arrays):
        where = tree
        for name in path[:-1]:
            where = where["fields"][name] if "fields" in where else where["list"][name]
        where["fields"][path[-1]] = node

    return change


@pytest.mark.parametrize(
    ("change", "message"),
    [
        (_set_array("opponent/_choice", np.zeros(ROWS + 1, dtype=np.int64)), "_choice: saved"),
        (_set_array("opponent/_choice", np.zeros(ROWS, dtype=object)), "not plain numbers"),
        (
            _set_array("opponent/policies/0/_time", np.zeros((ROWS, 2))),
            "policies/0/_time: saved an array of float64 (5, 2)",
        ),
        (_set_node(["policies", 0, "timestep"], {"value": "10"}), "saved a str, the fresh one"),
        (_set_node(["policies", 0, "timestep"], {"value": [1.0]}), "a list is not a plain value"),
        (_set_node(["policies", 1, "_rng"], {"generator": {"bit_generator": "MT19937"}}), "PCG64"),
        (_set_node(["policies", 1, "_rng"], {"value": None}), "saved a NoneType"),
        (_set_node(["policies", 1, "max_dv"], {"object": "os.system", "fields": {}}), "saved an"),
        (_set_node(["policies", 1, "_lost"], {"value": 1}), "saved fields differ"),
        (_set_node(["policies", 0, "_seen"], {"array": "missing"}), "'missing' is missing"),
    ],
)
def test_a_state_that_does_not_fit_the_fresh_policy_is_refused(change, message):
    tree, arrays = _saved(_played("closing,random", PURSUER))
    change(tree, arrays)
    with pytest.raises(
        ValueError, match="^[^\n]*" + message.replace("(", r"\(").replace(")", r"\)")
    ):
        restore_state(make_policy("closing,random", PURSUER), tree, arrays, "opponent", ROWS)


def test_a_state_is_refused_by_another_policy():
    tree, arrays = _saved(_played("closing", PURSUER))
    with pytest.raises(ValueError, match="saved a different object than a zeb.policies.opponents"):
        restore_state(make_policy("intercept", PURSUER), tree, arrays, "opponent", ROWS)


def test_what_cannot_be_plain_data_is_not_saved():
    policy = make_policy("passive", PURSUER)
    policy.callback = print
    with pytest.raises(TypeError, match="opponent/callback: a builtin_function_or_method"):
        save_state(copy.copy(policy), {}, "opponent")
