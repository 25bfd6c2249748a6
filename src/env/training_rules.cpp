/*
 * Turns the game's reward for a step into the one used for learning. ruleTerms bundles the rules
 * with the distances, weights and times they need, and rulesReward applies up to three corrections
 * in turn: for distance beyond the limit, for running out of fuel and for fuel spent. With the
 * default rules none applies and the game's reward comes back unchanged.
 */
#include "env/training_rules.hpp"

#include <cmath>

#include "env/environment.hpp"
#include "settings/settings.hpp"

namespace zeb {

RuleTerms ruleTerms(const TrainingRules& rules, const ZEBSettings& settings) {
  return {rules,
          settings.get_float("capture_distance", false),
          settings.get_float("reward_phase_dist_weight", false),
          settings.get_float("reward_time_weight", false),
          settings.get_float("timestep", false),
          settings.get_float("terminal_time", false)};
}

RuleTerms ruleTerms(const TrainingRules& rules, const GameParameters& parameters) {
  return {rules,
          parameters.capture_distance,
          parameters.reward_phase_dist_weight,
          parameters.reward_time_weight,
          parameters.timestep,
          parameters.terminal_time};
}

// Every operation is written out in its order: snapshots and replays compare these bits.
double rulesReward(const RuleTerms& terms, double game_reward, double distance, bool fuel_out,
                   double time, double fuel_share) {
  double reward = game_reward;
  const double d = distance;
  const double limit = terms.rules.shaping_distance_limit;
  const double c = terms.capture_distance;
  if (d > limit) {
    // Give back the shaping beyond the limit.
    const double shaping = ((d - c) * terms.phase_dist_weight) / c;
    // With c = 1, a weight of 0.1, a limit of 10 and d = 30, shaping is 2.9 and limited 0.9, so
    // 2.0 is given back.
    const double limited = ((limit - c) * terms.phase_dist_weight) / c;
    reward = reward + (shaping - limited);
  }
  if (terms.rules.charge_fuel_out && fuel_out) {
    // A partial step counts as a whole one: 25 s left at a timestep of 10 s makes 3 steps. At or
    // past the terminal time the count is not positive and nothing is charged.
    const double steps_left = std::ceil((terms.terminal_time - time) / terms.timestep);
    const double reached = d > limit ? limit : d;
    const double coasting_step =
        -(((reached - c) * terms.phase_dist_weight) / c) + terms.time_weight;
    if (steps_left > 0.0) reward = reward + steps_left * coasting_step;
  }
  if (terms.rules.fuel_share_weight != 0.0)
    reward = reward - terms.rules.fuel_share_weight * fuel_share;
  return reward;
}

}  // namespace zeb
