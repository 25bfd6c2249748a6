"""Every policy name in one table: which sides it can fly and how it is built.

A name is one of three things, all resolved here:

- a registered policy (:data:`REGISTRY`): the scripted baselines of each side and
  :data:`TRAINED_POLICY` (``"ppo"``), the trained agents shipped with the package;
- a ladder level such as ``p3`` or ``e4``: the ladder ranks the registered policies of each
  side by difficulty, ``p1``..``p5`` for pursuers and ``e1``..``e5`` for evaders; levels 1 to 4
  are scripted, level 5 is ``ppo``;
- several of these joined by commas, such as ``"closing,intercept"``: a
  :class:`~zeb.policies.mixture.PolicyMixture` in which each game draws one of them;
- the path of a saved policy, ending in one of :data:`SAVED_POLICY_SUFFIXES`: a NumPy network
  (``.npz``, played with NumPy alone) or a Stable-Baselines3 model saved by ``zeb train``
  (``.zip``, whose weights need PyTorch to read). Neither is trusted: loading runs nothing
  from the file and reads nothing large before checking its size
  (:mod:`zeb.policies.limits`), a file whose checksum does not match is refused
  (:mod:`zeb.policies.checksum`), and a policy that records its side flies only that side.

:func:`make_policy` builds any of them for a game's settings; :func:`resolve_policy` takes a
policy object or a name, as every environment's opponent argument does.
"""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass
from typing import Callable, NamedTuple, Union

from _zeb_py import ZEBSettings
from zeb.core.game_spec import GameSpec
from zeb.core.scenarios import scenario_of
from zeb.core.settings import SettingValue
from zeb.core.sides import EVADER, PURSUER, SIDES, Side, side_of
from zeb.policies import baselines
from zeb.policies.protocol import Policy, Seed, as_policy
from zeb.policies.tuned import TUNABLE, shipped_constants

__all__ = [
    "EVADER_POLICIES",
    "LADDER",
    "PURSUER_POLICIES",
    "REGISTRY",
    "SAVED_POLICY_SUFFIXES",
    "TRAINED_POLICY",
    "PolicyEntry",
    "PolicyGame",
    "check_policy_name",
    "ladder_names",
    "make_policy",
    "policy_names",
    "resolve_level",
    "resolve_policy",
    "seeded_policy",
]

Settings = Union[GameSpec, ZEBSettings, Mapping[str, SettingValue], None]


class PolicyGame(NamedTuple):
    """The game a policy is made for: its settings store and its scenario's name."""

    settings: ZEBSettings
    scenario: str

    @classmethod
    def of(cls, settings: Settings) -> PolicyGame:
        """The game of a :class:`~zeb.core.game_spec.GameSpec`, which names its scenario, or of
        plain settings, whose scenario is the one whose settings they hold
        (:func:`~zeb.core.scenarios.scenario_of`)."""
        if isinstance(settings, ZEBSettings):
            return cls(settings, scenario_of(settings))
        game = GameSpec.from_settings(settings)
        return cls(game.store, game.scenario)


Factory = Callable[[Side, PolicyGame, Seed], Policy]

TRAINED_POLICY = "ppo"
MIXTURE_SEPARATOR = ","
SAVED_POLICY_SUFFIXES: tuple[str, str] = (".zip", ".npz")


@dataclass(frozen=True)
class PolicyEntry:
    """One registered policy name."""

    name: str
    sides: tuple[Side, ...]
    factory: Factory
    level: int | None
    """Its rung on the ladder of each of its sides, 1 (easiest) to 5; None: off the ladder."""
    summary: str
    """One line for help texts and the docs."""
    scripted: bool = True
    """False for the trained agents, which the scripted ladder and the default lists leave out."""


def _closing(side: Side, game: PolicyGame, seed: Seed) -> Policy:
    # A predicted miss of half the capture distance is close enough.
    settings = game.settings
    return baselines.ClosingPursuer(
        settings.get_float("timestep"), miss_tolerance=settings.get_float("capture_distance") / 2
    )


def _passive(side: Side, game: PolicyGame, seed: Seed) -> Policy:
    return baselines.Passive()


def _random(side: Side, game: PolicyGame, seed: Seed) -> Policy:
    return baselines.RandomThrust(game.settings.get_float(side.max_dv_key), seed)


def _flee(side: Side, game: PolicyGame, seed: Seed) -> Policy:
    return baselines.FleeEvader(game.settings.get_float(side.max_dv_key))


def _tunable(name: str, *, tuned: bool) -> Factory:
    """The factory of tunable policy ``name`` (:data:`zeb.policies.tuned.TUNABLE`): with the
    constants shipped for the scenario played, or with those it starts from, untuned."""
    tunable = TUNABLE[name]

    def build(side: Side, game: PolicyGame, seed: Seed) -> Policy:
        constants = shipped_constants(name, game.scenario) if tuned else tunable.start
        return tunable.make(game.settings, constants)

    return build


def _trained(side: Side, game: PolicyGame, seed: Seed) -> Policy:
    from zeb.policies.npz_file import load_policy
    from zeb.policies.trained import shipped_policy_path, shipped_scenario

    return load_policy(shipped_policy_path(side, shipped_scenario(side, game.scenario)), side)


REGISTRY: dict[str, PolicyEntry] = {
    entry.name: entry
    for entry in (
        PolicyEntry(
            "closing",
            (PURSUER,),
            _closing,
            3,
            "Clohessy–Wiltshire intercept guidance, re-planned every step",
        ),
        PolicyEntry("passive", SIDES, _passive, 1, "never thrusts"),
        PolicyEntry("random", SIDES, _random, 2, "a uniformly random impulse every step"),
        PolicyEntry("flee", (EVADER,), _flee, 3, "full thrust straight away from the pursuer"),
        PolicyEntry(
            "dodge",
            (EVADER,),
            _tunable("dodge_tuned", tuned=False),
            None,
            "saves its fuel and dodges only when an intercept is coming",
        ),
        PolicyEntry(
            "dodge_tuned",
            (EVADER,),
            _tunable("dodge_tuned", tuned=True),
            4,
            "dodge with its constants tuned for the scenario",
        ),
        PolicyEntry(
            "intercept",
            (PURSUER,),
            _tunable("intercept_tuned", tuned=False),
            None,
            "the cheapest intercept left in the episode, with a reserve against the evader's fuel",
        ),
        PolicyEntry(
            "intercept_tuned",
            (PURSUER,),
            _tunable("intercept_tuned", tuned=True),
            4,
            "intercept with its constants tuned for the scenario",
        ),
        PolicyEntry(
            TRAINED_POLICY,
            SIDES,
            _trained,
            5,
            "the trained agent shipped for the scenario being played",
            scripted=False,
        ),
    )
}


def policy_names(side: Side | str) -> tuple[str, ...]:
    """The scripted policies that can fly ``side``, in the registry's order."""
    chosen = side_of(side)
    return tuple(
        entry.name for entry in REGISTRY.values() if entry.scripted and chosen in entry.sides
    )


PURSUER_POLICIES: tuple[str, ...] = policy_names(PURSUER)
EVADER_POLICIES: tuple[str, ...] = policy_names(EVADER)


def _level_of(level: int, side: Side) -> str:
    return next(
        entry.name for entry in REGISTRY.values() if entry.level == level and side in entry.sides
    )


LADDER: tuple[tuple[int, str, str], ...] = tuple(
    (level, _level_of(level, PURSUER), _level_of(level, EVADER))
    for level in sorted({entry.level for entry in REGISTRY.values() if entry.level is not None})
)
"""(level, pursuer, evader) from the easiest level up."""


def ladder_names(side: Side | str) -> list[str]:
    """The policy names of ``side``'s scripted levels, lowest level first."""
    chosen = side_of(side)
    pursuer_column = chosen is PURSUER
    return [
        pursuer if pursuer_column else evader
        for _, pursuer, evader in LADDER
        if REGISTRY[pursuer if pursuer_column else evader].scripted
    ]


def resolve_level(name: str, side: Side | str) -> str:
    """The policy name for a level name such as ``e3`` or ``p4``; other names pass through.

    Raises ValueError for a level that does not exist.
    """
    chosen = side_of(side)
    prefix = chosen.ladder_prefix
    if len(name) < 2 or name[0] != prefix or not name[1:].isdigit():
        return name
    for level, pursuer, evader in LADDER:
        if level == int(name[1:]):
            return pursuer if chosen is PURSUER else evader
    raise ValueError(f"no ladder level {name} (levels {prefix}1 to {prefix}{len(LADDER)})")


def _is_saved_policy(name: str) -> bool:
    return name.endswith(SAVED_POLICY_SUFFIXES)


def check_policy_name(name: str, side: Side | str) -> str:
    """The policy name behind ``name`` (a ladder level becomes its policy) for ``side``.

    Nothing is loaded. Raises ValueError for a name that is neither a registered policy of
    that side, nor a ladder level, nor a path ending in one of :data:`SAVED_POLICY_SUFFIXES`.
    """
    chosen = side_of(side)
    if MIXTURE_SEPARATOR in name:
        parts = name.split(MIXTURE_SEPARATOR)
        return MIXTURE_SEPARATOR.join(check_policy_name(part.strip(), chosen) for part in parts)
    resolved = resolve_level(name, chosen)
    if _is_saved_policy(resolved):
        return resolved
    entry = REGISTRY.get(resolved)
    if entry is None or chosen not in entry.sides:
        names = ", ".join(policy_names(chosen))
        raise ValueError(f"unknown {chosen.role} policy {name!r} (choose from {names})")
    return resolved


def make_policy(
    name: str, side: Side | str, settings: Settings | PolicyGame = None, seed: Seed = None
) -> Policy:
    """The policy ``name`` flying ``side`` in the game ``settings``: a
    :class:`~zeb.core.game_spec.GameSpec`, or plain settings (see :meth:`PolicyGame.of`).

    ``name`` is a registered policy, a ladder level or a saved policy's path (see the module's
    text); ``side`` a :class:`~zeb.core.sides.Side` or its agent or role name; ``seed`` seeds a
    random policy. Raises ValueError for an unknown name, a file that is not a policy or one
    of the other side, and ImportError when a ``.zip`` policy is named without PyTorch installed.
    """
    chosen = side_of(side)
    resolved = check_policy_name(name, chosen)
    game = settings if isinstance(settings, PolicyGame) else PolicyGame.of(settings)
    store = game.settings
    if MIXTURE_SEPARATOR in resolved:
        from zeb.policies.mixture import PolicyMixture, mixture_seeds

        parts = resolved.split(MIXTURE_SEPARATOR)
        seeds = mixture_seeds(seed, len(parts))
        members = [make_policy(part, chosen, game, seeds[k]) for k, part in enumerate(parts)]
        return PolicyMixture(members, seeds[-1])
    if resolved.endswith(".npz"):
        from zeb.policies.npz_file import load_policy

        return load_policy(resolved, chosen)
    if resolved.endswith(".zip"):
        from zeb.policies.sb3_file import load_sb3_policy

        return load_sb3_policy(resolved, store, chosen)
    return REGISTRY[resolved].factory(chosen, game, seed)


def seeded_policy(name: str, side: Side | str, settings: Settings, game_seed: int) -> Policy:
    """:func:`make_policy` with a random policy's draws seeded from ``game_seed`` and the side.

    ``zeb run``, tournaments and evaluations seed their policies so: the same games see the
    same draws whichever route plays them.
    """
    return make_policy(name, side, settings, seed=[game_seed % 2**32, side_of(side).index])


def resolve_policy(
    policy: Policy | Callable[..., object] | str, side: Side | str, settings: Settings
) -> Policy:
    """The policy of that name flying ``side``, or ``policy`` itself as a policy
    (:func:`~zeb.policies.protocol.as_policy`: a plain function is adapted).

    Raises ValueError for an unknown name and TypeError for anything else, naming the side's
    role (for example ``"evader"``).
    """
    if isinstance(policy, str):
        return make_policy(policy, side, settings)
    if not callable(policy):
        raise TypeError(
            f"{side_of(side).role} must be a policy (a callable) or a policy name, "
            f"got {type(policy).__name__}"
        )
    return as_policy(policy, side)
