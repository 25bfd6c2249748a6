#pragma once
// Training rules: how a step is scored for learning, on top of the game's own reward. The
// default rules are the game exactly; the zero-sum rules give the evader minus the pursuer's
// reward, limit the distance of the shaping term, charge the pursuer for running out of fuel
// and, with a fuel share weight, for the share of its budget it spends. The single game and
// the batch both score their steps with rulesReward.
#include <limits>

namespace zeb {

class ZEBSettings;
struct GameParameters;

struct TrainingRules {
  // true: the evader's reward is minus the pursuer's instead of 0.
  bool zero_sum = false;
  // The distance shaping counts a distance beyond this (km) as this distance.
  double shaping_distance_limit = std::numeric_limits<double>::infinity();
  // true: on the step where the pursuer runs out of fuel without capturing, it is charged what
  // coasting to the time limit would cost at the distance it has reached: the (limited)
  // shaping plus the time weight, once per step left.
  bool charge_fuel_out = false;
  // The pursuer loses this times the share of its budget spent in the step (impulse / budget),
  // so that spending the whole budget costs this much in all.
  double fuel_share_weight = 0.0;
};

// The rules and the settings they use.
struct RuleTerms {
  TrainingRules rules;
  double capture_distance;
  double phase_dist_weight;
  double time_weight;
  double timestep;
  double terminal_time;
};

// The terms as the settings give them now.
RuleTerms ruleTerms(const TrainingRules& rules, const ZEBSettings& settings);
// The terms of the settings a game was built with.
RuleTerms ruleTerms(const TrainingRules& rules, const GameParameters& parameters);

// The pursuer's reward for a step under the rules, from the game's reward for it, the distance
// after it (km), whether the pursuer ran out of fuel without capturing, the game's clock after
// it (s), and the share of its budget that the pursuer spent in it.
double rulesReward(const RuleTerms& terms, double game_reward, double distance, bool fuel_out,
                   double time, double fuel_share);

// The evader's reward under the rules, from the pursuer's.
inline double evaderReward(const TrainingRules& rules, double pursuer_reward) {
  return rules.zero_sum ? -pursuer_reward : 0.0;
}

}  // namespace zeb
