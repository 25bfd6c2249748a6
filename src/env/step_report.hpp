#pragma once
// Everything a training loop reads after one step of a game, gathered by one call: the
// observations, both rewards under the training rules, the end flags and how the episode
// ended, and the status that environments report in their infos.
#include <array>
#include <cstdint>

#include "env/environment.hpp"
#include "env/training_rules.hpp"

namespace zeb {

// How an episode ended; the codes are part of the Python API (zeb.core.native._game.OUTCOMES).
enum class Outcome : std::int8_t { none = 0, capture = 1, fuel_out = 2, time_limit = 3 };

// The names of the ends, index code - 1: the only place they are written.
inline constexpr std::array<const char*, 3> kOutcomeNames = {"capture", "fuel_out",
                                                             "time_limit"};

// A capture wins over a fuel-out (a capture also ends the episode), which wins over the time
// limit reached in the same step.
Outcome outcomeOf(bool captured, bool terminated, bool truncated);

struct GameStatus {
  double distance = 0.0;  // km between the satellites
  std::array<double, ZEBEnvironment::num_agents> fuel_left{};  // km/s, never negative
  bool captured = false;
  double time = 0.0;  // the game's clock, s since its episode started
};

// The status of `game` now. The distance is summed like the capture test's, so that
// distance < capture_distance exactly when the evader is captured.
GameStatus statusOf(const ZEBEnvironment& game);

struct StepReport {
  // Both agents' observations of the step's kind, row-major (num_agents, observationSize(kind)),
  // from the start of the array.
  std::array<double, ZEBEnvironment::num_agents * kMaxObservationSize> observations{};
  std::array<double, ZEBEnvironment::num_agents> rewards{};  // evader, pursuer; under the rules
  bool terminated = false;
  bool truncated = false;
  Outcome outcome = Outcome::none;
  GameStatus status;
};

// One step of `game` with `actions` (agent order, unchecked: see ZEBEnvironment::step),
// scored under `terms`, observed as `kind`.
StepReport playReported(ZEBEnvironment& game,
                        const std::array<Vector3, ZEBEnvironment::num_agents>& actions,
                        const RuleTerms& terms, ObservationKind kind = ObservationKind::game);

// What a batch reports for a game that has just started an episode: its first observations
// of `kind`, rewards 0, no end.
StepReport startReport(const ZEBEnvironment& game, ObservationKind kind = ObservationKind::game);

}  // namespace zeb
