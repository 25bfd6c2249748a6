#pragma once
// One step of a game as a training loop plays it: both agents act, the status is updated,
// and the observations, the pursuer's reward and the two end flags are read. The batch and
// the C++ step benchmark both step their games through this function.
#include <array>

#include "env/environment.hpp"

namespace zeb {

struct StepOutcome {
  double pursuer_reward = 0.0;  // the evader's reward is always 0
  bool terminated = false;
  bool truncated = false;
};

// Steps `game` with `actions` (agent order, unchecked: see ZEBEnvironment::step) and writes
// both agents' observations of `kind`, row-major (num_agents, observationSize(kind)), into
// `observations`.
StepOutcome playStep(ZEBEnvironment& game,
                     const std::array<Vector3, ZEBEnvironment::num_agents>& actions,
                     double* observations, ObservationKind kind = ObservationKind::game);

}  // namespace zeb
