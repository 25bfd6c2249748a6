"""Policy mixtures ("closing,intercept"): each game plays its drawn member exactly as that member
alone would, draws are seeded, and a game that starts anew draws again."""

from __future__ import annotations

import numpy as np
import pytest

from zeb import EvaderVectorEnv
from zeb.core.sides import EVADER, PURSUER
from zeb.policies import check_policy_name, make_policy
from zeb.policies.mixture import PolicyMixture, mixture_seeds


def test_each_game_gets_exactly_its_members_answer():
    env = EvaderVectorEnv(16, pursuer="closing,intercept", num_threads=1)
    mixture = env.opponent
    assert isinstance(mixture, PolicyMixture)
    alone = [make_policy(name, PURSUER, env.batch.settings) for name in ("closing", "intercept")]
    observations, _ = env.reset(seed=3)
    rng = np.random.default_rng(0)
    for _ in range(40):
        raw = env.batch.observations()[:, PURSUER.index]
        expected = np.stack([policy(raw) for policy in alone])
        answered = mixture(raw)
        assert np.array_equal(answered, expected[mixture._choice, np.arange(16)])
        assert set(mixture._choice) == {0, 1}
        # Step the games with the evader's random thrust (the mixture was called above).
        actions = np.zeros((16, 2, 3))
        actions[:, PURSUER.index] = answered
        actions[:, EVADER.index] = rng.uniform(-0.01, 0.01, (16, 3))
        env.batch.step(actions)


def test_draws_are_seeded_and_redrawn_for_games_that_start_anew():
    def mixture(seed):
        return make_policy("p3,p4", PURSUER, seed=seed)

    observations = np.ones((64, 12))
    first, again, other = mixture(5), mixture(5), mixture(6)
    for policy in (first, again, other):
        policy(observations)
    assert np.array_equal(first._choice, again._choice)
    assert not np.array_equal(first._choice, other._choice)
    before = first._choice.copy()
    first.reset(rows=[0, 1, 2, 3, 4, 5, 6, 7])
    assert np.array_equal(first._choice[8:], before[8:])
    assert not np.array_equal(first._choice[:8], before[:8])
    first.reset(seed=5)
    first(observations)
    assert np.array_equal(first._choice, mixture_seeds_choice(5, 64))


def mixture_seeds_choice(seed, count):
    """The draws of a mixture of two reseeded with ``seed``, worked out from its seeds."""
    return np.random.default_rng(mixture_seeds(seed, 2)[-1]).integers(0, 2, size=count)


@pytest.mark.parametrize(
    ("name", "side", "expected"),
    [
        ("closing,intercept", PURSUER, "closing,intercept"),
        ("p3, p4", PURSUER, "closing,intercept_tuned"),
        ("flee,e4", EVADER, "flee,dodge_tuned"),
    ],
)
def test_mixture_names_resolve_member_by_member(name, side, expected):
    assert check_policy_name(name, side) == expected


def test_a_bad_member_is_refused_by_name():
    with pytest.raises(ValueError, match=r"unknown pursuer policy 'flee' \(choose from"):
        make_policy("closing,flee", PURSUER)
    with pytest.raises(ValueError, match="at least two policies"):
        PolicyMixture([make_policy("closing", PURSUER)])
