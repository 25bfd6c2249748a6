"""Bradley–Terry ratings: the Newton fit against hand-worked values, brute force and finite
differences of the log posterior; the anchor, the prior's work on decided pairs, the errors."""

import math

import numpy as np
import pytest

from zeb.evaluation.ratings import PRIOR_SD, fit_ratings, log_posterior, tournament_ratings
from zeb.evaluation.tournament import run_tournament

# A tournament of 4 pursuers and 4 evaders with pairs decided in every game (0 or 100 of 100).
LADDER_CAPTURES = [[0, 3, 0, 0], [1, 0, 0, 0], [100, 100, 0, 0], [100, 100, 67, 100]]


def test_a_hand_worked_two_by_two():
    """Rates that a rating gap of ln 3 explains exactly: A catches X 3 of 4 times, Y and B half
    the time, B catches Y 1 of 4. Without a prior to speak of, the fit is those ratings about
    mean 0, and its variances are the Laplacian pseudo-inverse of the 4-cycle A-X-B-Y with
    weights n p (1 - p) = 3/4, 1, 3/4, 1: 61/168 for every player (from effective resistances).
    """
    ratings, errors = fit_ratings([[3, 2], [2, 1]], 4, prior_sd=1e6)
    half = math.log(3.0) / 2
    np.testing.assert_allclose(ratings, [half, -half, -half, half], atol=1e-9)
    np.testing.assert_allclose(errors, math.sqrt(61 / 168), rtol=1e-9)


@pytest.mark.parametrize(("captures", "games"), [(200, 200), (0, 200), (37, 50)])
def test_one_pair_against_a_brute_force_search(captures, games):
    """One pursuer, one evader: the mode lies on r_p = -r_e = d / 2, found here on ever finer
    grids around the best point of the last."""
    ratings, _ = fit_ratings([[captures]], games)
    best, width = 0.0, 40.0
    while width > 1e-5:
        grid = np.linspace(best - width, best + width, 201)
        best = max(grid, key=lambda d: log_posterior([d / 2, -d / 2], [[captures]], games))
        width /= 20
    assert ratings[0] == -ratings[1]
    assert ratings[0] - ratings[1] == pytest.approx(best, abs=1e-4)
    assert np.all(np.isfinite(ratings))


def _finite_differences(function, point, step=1e-4):
    """The gradient and Hessian of ``function`` at ``point`` by central differences."""
    size = len(point)
    unit = np.eye(size) * step
    gradient = np.array([(function(point + u) - function(point - u)) / (2 * step) for u in unit])
    hessian = np.array(
        [
            [
                (
                    function(point + u + v)
                    - function(point + u - v)
                    - function(point - u + v)
                    + function(point - u - v)
                )
                / (4 * step * step)
                for v in unit
            ]
            for u in unit
        ]
    )
    return gradient, hessian


def test_the_mode_and_the_errors_against_finite_differences():
    ratings, errors = fit_ratings(LADDER_CAPTURES, 100)
    gradient, hessian = _finite_differences(
        lambda r: log_posterior(r, LADDER_CAPTURES, 100), ratings
    )
    np.testing.assert_allclose(gradient, 0.0, atol=1e-6)
    # The covariance with the mean held at 0: the shift of all ratings, of variance
    # PRIOR_SD**2 / 8 under the prior alone, taken out.
    covariance = np.linalg.inv(-hessian) - PRIOR_SD**2 / 8
    np.testing.assert_allclose(errors, np.sqrt(np.diag(covariance)), rtol=1e-4)
    assert abs(ratings.mean()) < 1e-12
    # The pursuers who catch more rate higher, the evaders caught less, too.
    assert ratings[3] > ratings[2] > max(ratings[:2])
    assert ratings[6] > ratings[7] > max(ratings[4:6])


def test_fixed_ratings_hold_and_the_others_are_the_mode_given_them():
    fixed = {1: -2.0, 2: 0.5, 5: 1.0, 6: 3.0}
    ratings, errors = fit_ratings(LADDER_CAPTURES, 100, fixed=fixed)
    assert {i: (ratings[i], errors[i]) for i in fixed} == {i: (v, 0.0) for i, v in fixed.items()}
    free = [i for i in range(8) if i not in fixed]

    def given_fixed(values):
        point = ratings.copy()
        point[free] = values
        return log_posterior(point, LADDER_CAPTURES, 100)

    gradient, hessian = _finite_differences(given_fixed, ratings[free])
    np.testing.assert_allclose(gradient, 0.0, atol=1e-6)
    # The fixed ratings anchor the scale: no shift of all ratings to take out.
    np.testing.assert_allclose(errors[free], np.sqrt(np.diag(np.linalg.inv(-hessian))), rtol=1e-4)


def test_the_prior_keeps_decided_pairs_finite_and_weak_priors_spread_them():
    gaps = [np.ptp(fit_ratings([[100, 100], [0, 0]], 100, prior_sd)[0]) for prior_sd in (1, 3, 9)]
    assert all(np.isfinite(gaps)) and gaps[0] < gaps[1] < gaps[2]


def test_ratings_of_a_tournament_name_each_side():
    tournament = run_tournament(["passive", "closing"], ["passive"], 4, 42, num_threads=1)
    ratings = tournament_ratings(tournament)
    fitted, errors = fit_ratings([[0], [4]], 4)
    assert [(r.side, r.policy) for r in ratings.ratings] == [
        ("pursuer", "passive"),
        ("pursuer", "closing"),
        ("evader", "passive"),
    ]
    closing = ratings.of("pursuer", "closing")
    assert closing.rating == fitted[1]
    assert closing.rating_high - closing.rating == pytest.approx(1.959963984540054 * errors[1])
    assert ratings.table().splitlines()[:3] == [
        "rating (capture log-odds = pursuer's - evader's; mean 0) [95 % interval]",
        "side     policy        rating        interval",
        f"pursuer  passive (p1)   {fitted[0]:.2f}  [{ratings.ratings[0].rating_low:.2f}, "
        f"{ratings.ratings[0].rating_high:.2f}]",
    ]
    with pytest.raises(KeyError, match="no rating of evader 'closing'"):
        ratings.of("evader", "closing")


@pytest.mark.parametrize(
    ("captures", "games", "prior_sd", "message"),
    [
        ([1, 2], 4, PRIOR_SD, "captures must be a (pursuers, evaders) matrix, got shape (2,)"),
        ([[5]], 4, PRIOR_SD, "captures must lie between 0 and the number of games"),
        ([[-1]], 4, PRIOR_SD, "captures must lie between 0 and the number of games"),
        ([[1]], 4, 0.0, "prior_sd must be positive, got 0.0"),
    ],
)
def test_bad_counts_and_priors_are_refused(captures, games, prior_sd, message):
    with pytest.raises(ValueError) as error:
        fit_ratings(captures, games, prior_sd)
    assert str(error.value) == message
