"""The two-player game as a PettingZoo parallel environment."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

import numpy as np
from gymnasium import spaces
from numpy.typing import ArrayLike, NDArray
from pettingzoo import ParallelEnv
from typing_extensions import Unpack

from zeb.core.settings import SettingValue
from zeb.core.sides import AGENTS
from zeb.envs.agent_view import AgentView
from zeb.envs.options import EnvOptions, env_setup
from zeb.envs.rendered_game import RenderedGame
from zeb.viz.render import RENDER_FPS, RENDER_MODES

__all__ = ["PursuitEvasionEnv"]


class PursuitEvasionEnv(RenderedGame, ParallelEnv):
    """Orbital pursuit–evasion between the evader ``blue_sat`` and the pursuer ``red_sat``.

    Both satellites fly two-body Kepler orbits; each step both command an impulse in their own
    local orbital frame (radial, along-track, cross-track) and then coast ``timestep`` seconds.

    **Settings.** ``settings`` maps setting keys to values, e.g. ``{"capture_distance": 2.0}``
    (keys: ``zeb.core.settings.SETTING_KEYS``). An unknown key or a value of the wrong kind
    raises ``ValueError``/``TypeError``, and a value the game refuses raises ``ValueError``, all
    in the constructor, before any episode. ``scenario`` names the preset of settings
    (:data:`zeb.core.scenarios.SCENARIOS`) that ``settings`` is applied on top of, by default
    ``"default"``, the game's own settings; an unknown name raises ``ValueError``.

    **Actions.** The agent's delta-v. By default ``Box(-1, 1, (3,), float32)``, scaled by the
    agent's per-step maximum (``dv_max_per_step_blue``/``_red``); with
    ``normalized_actions=False`` raw km/s in ``Box(-max, max, (3,), float64)``. The game limits
    the impulse's length to the per-step maximum and the fuel left, keeping its direction; an
    agent without fuel coasts whatever it commands.

    **Observations.** 12 values per agent, or 18 with ``observation="full"``
    (:mod:`zeb.core.observations`), raw (``normalized_observations=False``, float64) or
    normalised (the default, float32):

    | index | raw value | normalised: divided by |
    |---|---|---|
    | 0–2 | own inertial position, km | ``sma_base`` |
    | 3–5 | own inertial velocity, km/s | the circular speed at ``sma_base`` |
    | 6–8 | opponent's position, own local frame, km | ``capture_distance + dist_init_offset_max`` |
    | 9 | angle between own position and the Sun as seen from it, rad | pi |
    | 10–11 | reserved, always 0 | |
    | 12–14 | full: opponent's relative velocity, own rotating frame, km/s | both maxima summed |
    | 15, 16 | full: own and the opponent's fuel left over their budgets | |
    | 17 | full: the fraction of ``terminal_time`` left | |

    "Both maxima summed" is ``dv_max_per_step_red + dv_max_per_step_blue``, the most that one
    step's impulses can change the relative velocity.

    The relative position's scale is the largest initial separation, give or take the orbits'
    difference. The spaces are finite where the fuel budgets and the time limit bound the
    orbits (:mod:`zeb.core.observation_bounds`). The space objects are created once and
    returned by every call.

    **Rewards.** Set by ``rules`` (:mod:`zeb.core.rules`, with the formulas). Under ``"game"``
    only the pursuer is rewarded, the game's ``-(d - capture_distance) / capture_distance *
    reward_phase_dist_weight``, plus ``reward_capture_weight`` when the step ends inside the
    capture distance, plus ``reward_fuel_weight`` times the length of its commanded impulse
    (capped at its per-step maximum and at the budget it has left after the step), plus
    ``reward_time_weight``; the evader's reward is always 0.0. Under ``"zero_sum"`` (the
    default) the evader's reward is minus the pursuer's, the pursuer's shaping distance is
    limited to the farthest start (``capture_distance + dist_init_offset_max``), and a pursuer
    that runs out of fuel without capturing is charged the worst per-step reward for every step
    left; with ``fuel_share_weight`` w the pursuer also pays w times the share of its budget it
    spends.

    **Start.** ``reset(seed=s)`` rebuilds the game with ``random_seed`` = s (taken modulo 2**32)
    and plays the first episode of that seed; ``reset()`` without a seed plays the next episode
    of the current sequence, and the very first one draws its seed as :mod:`zeb.core.game`
    describes (from the operating system's entropy unless the settings give ``random_seed``).
    Each satellite starts on the base orbit with its semi-major axis moved by up to
    ``sma_perturb_max`` km; the evader at a random true anomaly, the pursuer an arc of
    ``capture_distance`` plus 1 to 20 km (``dist_init_offset_min``/``_max``) ahead or behind
    it. Both start alive with full fuel.

    **End.** Both agents are terminated when the pursuer captures the evader (a step ends with
    the satellites closer than ``capture_distance``) or runs out of fuel; both are truncated
    when simulated time reaches ``terminal_time`` (3600 s, 360 steps by default). The two can
    come together. After such a step ``agents`` is empty until the next ``reset``, and ``step``
    raises RuntimeError.

    **Infos.** Numbers only, the same keys after every reset and step, so that clients batch
    them (:class:`zeb.core.game.AgentInfo`): each agent's info holds ``distance`` (km),
    ``fuel_left`` (its own delta-v budget, km/s), ``captured`` (bool), ``time`` (simulated
    seconds since the episode started) and ``outcome``, how the episode ended as a code: 0
    while it runs on, then 1 ``"capture"``, 2 ``"fuel_out"`` or 3 ``"time_limit"``
    (:data:`zeb.core.rules.OUTCOMES`; :func:`zeb.core.rules.outcome_name` names a code). With
    ``text_outcome=True`` the info holds the name instead, on the step that ends the episode
    only, and no ``outcome`` before.

    **State.** ``state()`` is the global state for centralised critics (MAPPO and the like):
    both agents' observations as each sees them, the evader's then the pursuer's, in
    ``state_space``. The batched games of self-play give the same rows
    (:meth:`zeb.train.selfplay.games.BothSides.states`).

    **Snapshots.** The environment pickles and copies (``copy.copy`` too) into an independent
    one that continues exactly as the original would; ``game.get_state()`` gives the game's
    snapshot as plain data.

    **Rendering.** ``render_mode="rgb_array"``: ``render()`` returns the relative trajectory so
    far in the pursuer's frame as a (480, 480, 3) uint8 picture. ``"human"`` shows the
    trajectory, the distance and the fuel in a window, redrawn after every step.
    """

    metadata: dict[str, Any] = {
        "name": "zeb_pursuit_evasion_v0",
        "render_modes": list(RENDER_MODES),
        "render_fps": RENDER_FPS,
        "is_parallelizable": True,
    }

    def __init__(
        self, settings: Mapping[str, SettingValue] | None = None, **options: Unpack[EnvOptions]
    ) -> None:
        setup = env_setup(type(self).__name__, settings, options)
        self._start_game(setup.game, setup.render_mode)
        self.possible_agents = list(AGENTS)
        self.agents: list[str] = []
        self._views = {
            agent: AgentView(
                self.game.settings,
                agent,
                normalized_actions=setup.normalized_actions,
                normalized_observations=setup.normalized_observations,
                observation=setup.game.observation,
                text_outcome=setup.text_outcome,
            )
            for agent in self.possible_agents
        }
        spaces_of = [self._views[agent].observation_space for agent in self.possible_agents]
        self.state_space = spaces.Box(
            np.concatenate([space.low for space in spaces_of]),
            np.concatenate([space.high for space in spaces_of]),
            dtype=spaces_of[0].dtype,
        )

    def state(self) -> NDArray:
        """The global state, for centralised critics: both agents' observations as each sees
        them, the evader's then the pursuer's (2 K values, in :attr:`state_space`)."""
        raw = self.game.observations
        return np.concatenate(
            [self._views[agent].observe(raw[i]) for i, agent in enumerate(self.possible_agents)]
        )

    def observation_space(self, agent: str) -> spaces.Box:
        return self._views[agent].observation_space

    def action_space(self, agent: str) -> spaces.Box:
        return self._views[agent].action_space

    def reset(
        self, seed: int | None = None, options: dict | None = None
    ) -> tuple[dict[str, NDArray], dict[str, dict[str, Any]]]:
        raw = self.game.reset(seed)
        self.agents = list(self.possible_agents)
        self._refresh()
        return self._observations(raw), self._infos()

    def step(
        self, actions: Mapping[str, ArrayLike]
    ) -> tuple[
        dict[str, NDArray],
        dict[str, float],
        dict[str, bool],
        dict[str, bool],
        dict[str, dict[str, Any]],
    ]:
        self.game.require_episode()
        agents = self.possible_agents
        raw_actions = np.stack([self._views[agent].raw_action(actions[agent]) for agent in agents])
        result = self.game.step(raw_actions)
        rewards = dict(zip(agents, result.rewards))
        terminations = dict.fromkeys(agents, result.terminal)
        truncations = dict.fromkeys(agents, result.truncated)
        observations, infos = self._observations(result.observations), self._infos()
        if result.terminal or result.truncated:
            self.agents = []
        self._refresh()
        return observations, rewards, terminations, truncations, infos

    def _observations(self, raw: NDArray[np.float64]) -> dict[str, NDArray]:
        return {
            agent: self._views[agent].observe(raw[i])
            for i, agent in enumerate(self.possible_agents)
        }

    def _infos(self) -> dict[str, dict[str, Any]]:
        return {
            agent: self._views[agent].report(self.game.info(i))
            for i, agent in enumerate(self.possible_agents)
        }
