/*
 * Plays one step of a game and gathers its results in a single report. playStep fills the
 * observations and yields the game's own reward and end flags; statusOf then reads the game as the
 * step left it, and that status feeds both the reward under the rules and the outcome. startReport
 * takes the same status without playing, so rewards and end flags keep their defaults.
 */
#include "env/step_report.hpp"

#include <algorithm>

#include "env/game_step.hpp"
#include "orbit/vector_ops.hpp"

namespace zeb {

namespace {

constexpr int kEvader = ZEBEnvironment::evader_index;
constexpr int kPursuer = ZEBEnvironment::pursuer_index;

}  // namespace

Outcome outcomeOf(bool captured, bool terminated, bool truncated) {
  if (captured) return Outcome::capture;
  if (terminated) return Outcome::fuel_out;
  return truncated ? Outcome::time_limit : Outcome::none;
}

GameStatus statusOf(const ZEBEnvironment& game) {
  const std::vector<SatState>& sats = game.getStates();
  GameStatus status;
  status.distance = norm3(sats[kPursuer].r_j2000 - sats[kEvader].r_j2000);
  // The clamp affects only the reported status. playReported subtracts the raw values, so a step
  // from 0.02 to -0.01 counts as 0.03 spent.
  for (int agent = 0; agent < ZEBEnvironment::num_agents; ++agent)
    status.fuel_left[agent] = std::max(sats[agent].dv_remain, 0.0);
  status.captured = game.isCaptured();
  status.time = game.getCurrentTime();
  return status;
}

StepReport playReported(ZEBEnvironment& game,
                        const std::array<Vector3, ZEBEnvironment::num_agents>& actions,
                        const RuleTerms& terms, ObservationKind kind) {
  StepReport report;
  // Must be read before playStep, which changes the fuel left.
  const double budget_before = game.getStates()[kPursuer].dv_remain;
  const StepOutcome step = playStep(game, actions, report.observations.data(), kind);
  const double spent = budget_before - game.getStates()[kPursuer].dv_remain;
  report.status = statusOf(game);
  const GameStatus& status = report.status;
  // A capture also sets terminated, so it is excluded here to keep a capturing pursuer from being
  // charged for running out of fuel.
  const double pursuer =
      rulesReward(terms, step.pursuer_reward, status.distance,
                  step.terminated && !status.captured, status.time, spent / game.budget(kPursuer));
  report.rewards[kEvader] = evaderReward(terms.rules, pursuer);
  report.rewards[kPursuer] = pursuer;
  report.terminated = step.terminated;
  report.truncated = step.truncated;
  report.outcome = outcomeOf(status.captured, step.terminated, step.truncated);
  return report;
}

StepReport startReport(const ZEBEnvironment& game, ObservationKind kind) {
  StepReport report;
  game.writeObservations(report.observations.data(), kind);
  report.status = statusOf(game);
  return report;
}

}  // namespace zeb
