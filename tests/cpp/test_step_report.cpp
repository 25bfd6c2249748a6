// playReported: the outcome of each way an episode ends, the distance against the capture
// test, and the report against the step it gathers (playStep and rulesReward on a copy, the
// share of the budget spent taken from the copy).
#include <array>
#include <cstring>
#include <random>

#include "check.hpp"
#include "env/game_step.hpp"
#include "env/step_report.hpp"
#include "settings/settings.hpp"

namespace {

using zeb::Outcome;
using zeb::StepReport;
using zeb::Vector3;
using zeb::ZEBEnvironment;

constexpr int kEvader = ZEBEnvironment::evader_index;
constexpr int kPursuer = ZEBEnvironment::pursuer_index;
const std::array<Vector3, 2> kCoast = {Vector3::Zero(), Vector3::Zero()};

const zeb::RuleTerms& zeroSum(const ZEBEnvironment& game) {
  static const zeb::RuleTerms terms = zeb::ruleTerms({true, 25.0, true}, game.getParameters());
  return terms;
}

// The zero-sum rules with a fuel share term.
const zeb::RuleTerms& fuelShare(const ZEBEnvironment& game) {
  static const zeb::RuleTerms terms =
      zeb::ruleTerms({true, 25.0, true, 5.0}, game.getParameters());
  return terms;
}

// The pursuer 1 km radially outside the evader, same velocity: captured at the next step.
void closeIn(ZEBEnvironment& game) {
  zeb::SatState pursuer = game.getStates()[kEvader];
  pursuer.r_j2000 = pursuer.r_j2000 * (1.0 + 1.0 / pursuer.r_j2000.norm());
  pursuer.dv_remain = game.getStates()[kPursuer].dv_remain;
  game.resetWithStates({{"red_sat", pursuer}});
}

void outcomesInOrder() {
  CHECK(zeb::outcomeOf(false, false, false) == Outcome::none);
  CHECK(zeb::outcomeOf(true, true, false) == Outcome::capture);
  CHECK(zeb::outcomeOf(true, true, true) == Outcome::capture);
  CHECK(zeb::outcomeOf(false, true, false) == Outcome::fuel_out);
  CHECK(zeb::outcomeOf(false, true, true) == Outcome::fuel_out);
  CHECK(zeb::outcomeOf(false, false, true) == Outcome::time_limit);
  CHECK(std::strcmp(zeb::kOutcomeNames[static_cast<int>(Outcome::fuel_out) - 1], "fuel_out") ==
        0);
}

void eachEndIsReported() {
  zeb::ZEBSettings settings;
  settings.set_float("terminal_time", 20.0f);
  ZEBEnvironment game(&settings);

  StepReport report = zeb::playReported(game, kCoast, zeroSum(game));
  CHECK(report.outcome == Outcome::none && !report.terminated && !report.truncated);
  CHECK(report.status.time == 10.0);
  report = zeb::playReported(game, kCoast, zeroSum(game));
  CHECK(report.outcome == Outcome::time_limit && report.truncated && !report.terminated);

  game.reset();
  closeIn(game);
  report = zeb::playReported(game, kCoast, zeroSum(game));
  CHECK(report.outcome == Outcome::capture && report.terminated && report.status.captured);
  CHECK(report.status.distance < 5.0);

  // Half a step's impulse left: spent in this step, the pursuer is out of fuel.
  game.reset();
  zeb::SatState pursuer = game.getStates()[kPursuer];
  pursuer.dv_remain = 0.005;
  game.resetWithStates({{"red_sat", pursuer}});
  report = zeb::playReported(game, {Vector3::Zero(), Vector3(0.0, 0.01, 0.0)}, zeroSum(game));
  CHECK(report.outcome == Outcome::fuel_out && report.terminated && !report.status.captured);
  CHECK(report.status.fuel_left[kPursuer] == 0.0);
  CHECK(report.status.fuel_left[kEvader] == game.getParameters().dv_init_blue);
  CHECK(report.rewards[kEvader] == -report.rewards[kPursuer]);

  // A spent budget below zero is reported as none left.
  game.reset();
  pursuer = game.getStates()[kPursuer];
  pursuer.dv_remain = -0.5;
  game.resetWithStates({{"red_sat", pursuer}});
  CHECK(zeb::statusOf(game).fuel_left[kPursuer] == 0.0);

  const StepReport start = zeb::startReport(game);
  CHECK(start.outcome == Outcome::none && start.rewards[kEvader] == 0.0 &&
        start.rewards[kPursuer] == 0.0 && start.status.time == 0.0);
}

// Over episodes that start just beyond the capture distance: every report is the step it gathers, bit for bit, and its
// distance is below the capture distance exactly when the evader is captured.
void reportsMatchTheirSteps() {
  zeb::ZEBSettings settings;
  settings.set_float("capture_distance", 30.0f);
  settings.set_float("dist_init_offset_min", 0.01f);
  settings.set_float("dist_init_offset_max", 0.5f);
  settings.set_float("terminal_time", 200.0f);
  ZEBEnvironment game(&settings, 3);
  std::mt19937 engine(3);
  std::uniform_real_distribution<double> component(-0.01, 0.01);
  int captures = 0, escapes = 0;
  for (int step = 0; step < 400; ++step) {
    const std::array<Vector3, 2> actions = {
        Vector3(component(engine), component(engine), component(engine)),
        Vector3(component(engine), component(engine), component(engine))};
    ZEBEnvironment copy = game;
    double observations[2 * 18];
    const zeb::StepOutcome expected =
        zeb::playStep(copy, actions, observations, zeb::ObservationKind::full);
    const double spent =
        game.getStates()[kPursuer].dv_remain - copy.getStates()[kPursuer].dv_remain;
    const StepReport report =
        zeb::playReported(game, actions, fuelShare(game), zeb::ObservationKind::full);
    CHECK(std::memcmp(observations, report.observations.data(), sizeof observations) == 0);
    const bool fuel_out = expected.terminated && !copy.isCaptured();
    CHECK(report.rewards[kPursuer] ==
          zeb::rulesReward(fuelShare(game), expected.pursuer_reward, report.status.distance,
                           fuel_out, copy.getCurrentTime(), spent / game.budget(kPursuer)));
    CHECK((report.status.distance < 30.0) == report.status.captured);
    CHECK(report.status.captured == copy.isCaptured());
    captures += report.status.captured;
    escapes += report.outcome == Outcome::time_limit;
    if (report.terminated || report.truncated) game.reset();
  }
  CHECK(captures > 0 && escapes > 0);
}

}  // namespace

int main() {
  outcomesInOrder();
  eachEndIsReported();
  reportsMatchTheirSteps();
  return zeb_test::exitStatus();
}
