"""Policies: one protocol, the scripted baselines, the registry of names and the ladder, saved
policies.

Every policy follows :class:`~zeb.policies.protocol.Policy`: raw observations of the kind it
declares, ``(K,)`` or a batch ``(N, K)``, to raw delta-v, ``(3,)`` or ``(N, 3)`` in km/s, with
``reset``, ``side`` and ``observation``; a plain function becomes one through
:func:`~zeb.policies.protocol.as_policy`. Wherever a policy is taken it can be given by name
(:mod:`zeb.policies.registry`).
"""

from zeb.policies.baselines import (
    ClosingPursuer,
    FleeEvader,
    Passive,
    RandomThrust,
    ScriptedPolicy,
    observation_for,
    policy_action,
    policy_observation,
    reset_policy,
    seen_by,
)
from zeb.policies.opponents import DodgingEvader, InterceptPursuer
from zeb.policies.protocol import FunctionPolicy, Policy, as_policy
from zeb.policies.registry import (
    EVADER_POLICIES,
    LADDER,
    PURSUER_POLICIES,
    REGISTRY,
    SAVED_POLICY_SUFFIXES,
    TRAINED_POLICY,
    check_policy_name,
    ladder_names,
    make_policy,
    policy_names,
    resolve_level,
    resolve_policy,
    seeded_policy,
)

__all__ = [
    "EVADER_POLICIES",
    "LADDER",
    "PURSUER_POLICIES",
    "REGISTRY",
    "SAVED_POLICY_SUFFIXES",
    "TRAINED_POLICY",
    "ClosingPursuer",
    "DodgingEvader",
    "FleeEvader",
    "FunctionPolicy",
    "InterceptPursuer",
    "Passive",
    "Policy",
    "RandomThrust",
    "ScriptedPolicy",
    "as_policy",
    "check_policy_name",
    "ladder_names",
    "make_policy",
    "observation_for",
    "policy_names",
    "policy_action",
    "policy_observation",
    "reset_policy",
    "resolve_level",
    "resolve_policy",
    "seeded_policy",
    "seen_by",
]
