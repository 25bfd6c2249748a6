"""Policies: the scripted baselines, the registry of names and the ladder, saved policies.

A policy is a callable from one agent's raw observation, ``(12,)`` or a batch ``(N, 12)``, to
its raw delta-v, ``(3,)`` or ``(N, 3)`` in km/s (:mod:`zeb.policies.baselines`). Wherever a
policy is taken it can be given by name (:mod:`zeb.policies.registry`).
"""

from zeb.policies.baselines import (
    ClosingPursuer,
    FleeEvader,
    Passive,
    Policy,
    RandomThrust,
    observation_for,
    policy_action,
    policy_observation,
    reset_policy,
    seen_by,
)
from zeb.policies.opponents import DodgingEvader, InterceptPursuer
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
    "InterceptPursuer",
    "Passive",
    "Policy",
    "RandomThrust",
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
