// rulesReward: the zero-sum rules' reward worked out by hand, with terms chosen so that every
// value is exact in binary: capture distance c = 5 km, distance weight 1, time weight -0.5,
// 10 s steps, a 3600 s limit, a shaping limit of 25 km and, with a fuel share, a weight of 4.
#include <initializer_list>
#include <limits>

#include "check.hpp"
#include "env/training_rules.hpp"

namespace {

using zeb::RuleTerms;
using zeb::TrainingRules;

constexpr double kInf = std::numeric_limits<double>::infinity();

RuleTerms termsOf(const TrainingRules& rules) { return {rules, 5.0, 1.0, -0.5, 10.0, 3600.0}; }

const RuleTerms kZeroSum = termsOf({true, 25.0, true});
const RuleTerms kGame = termsOf({});

// The game's own reward at distance d without thrust: -(d - c)/c * 1 - 0.5.
double gameReward(double d) { return -(d - 5.0) / 5.0 - 0.5; }

void withinTheLimitTheRewardIsTheGames() {
  CHECK(zeb::rulesReward(kZeroSum, gameReward(15.0), 15.0, false, 100.0, 0.0) == -2.5);
  CHECK(zeb::rulesReward(kZeroSum, gameReward(25.0), 25.0, false, 100.0, 0.0) == -4.5);
}

void beyondTheLimitTheShapingStopsGrowing() {
  // At 45 km the game's -8.5 gets back (45 - 5)/5 - (25 - 5)/5 = 4: the reward at 25 km.
  CHECK(zeb::rulesReward(kZeroSum, gameReward(45.0), 45.0, false, 100.0, 0.0) == -4.5);
  CHECK(zeb::rulesReward(kZeroSum, gameReward(45.0), 45.0, false, 100.0, 0.0) ==
        zeb::rulesReward(kZeroSum, gameReward(25.0), 25.0, false, 100.0, 0.0));
}

void aFuelOutIsChargedTheCoastToTheLimit() {
  // At 3000 s, 60 steps are left, each -(15 - 5)/5 - 0.5 = -2.5: -2.5 - 150.
  CHECK(zeb::rulesReward(kZeroSum, gameReward(15.0), 15.0, true, 3000.0, 0.0) == -152.5);
  // Beyond the limit the charge is at the limit: at 3595 s, ceil(0.5) = 1 step of -4.5.
  CHECK(zeb::rulesReward(kZeroSum, gameReward(45.0), 45.0, true, 3595.0, 0.0) == -9.0);
  // At the time limit nothing is left to charge.
  CHECK(zeb::rulesReward(kZeroSum, gameReward(15.0), 15.0, true, 3600.0, 0.0) == -2.5);
}

void aFuelShareIsChargedOnTopOfTheRest() {
  const RuleTerms charged = termsOf({true, 25.0, true, 4.0});
  // A quarter of the budget at 15 km: -2.5 - 4 * 0.25.
  CHECK(zeb::rulesReward(charged, gameReward(15.0), 15.0, false, 100.0, 0.25) == -3.5);
  // Beyond the shaping limit and running dry: the charges add up.
  CHECK(zeb::rulesReward(charged, gameReward(45.0), 45.0, true, 3595.0, 0.125) == -9.5);
  CHECK(zeb::rulesReward(charged, gameReward(15.0), 15.0, false, 100.0, 0.0) == -2.5);
  // Without the weight the share changes nothing.
  CHECK(zeb::rulesReward(kZeroSum, gameReward(15.0), 15.0, false, 100.0, 0.25) == -2.5);
}

void theGameRulesChangeNothing() {
  for (bool fuel_out : {false, true})
    for (double d : {1.0, 15.0, 45.0, 1e9})
      CHECK(zeb::rulesReward(kGame, gameReward(d), d, fuel_out, 3000.0, 0.0) == gameReward(d));
  CHECK(kGame.rules.shaping_distance_limit == kInf);
  CHECK(zeb::evaderReward(kGame.rules, -2.5) == 0.0);
  CHECK(zeb::evaderReward(kZeroSum.rules, -2.5) == 2.5);
}

}  // namespace

int main() {
  withinTheLimitTheRewardIsTheGames();
  beyondTheLimitTheShapingStopsGrowing();
  aFuelOutIsChargedTheCoastToTheLimit();
  aFuelShareIsChargedOnTopOfTheRest();
  theGameRulesChangeNothing();
  return zeb_test::exitStatus();
}
