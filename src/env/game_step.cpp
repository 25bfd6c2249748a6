/*
 * Moves both satellites, then updates the status, then reads, in that order, so that the
 * observations, reward and end flags all describe the state after the move.
 */
#include "env/game_step.hpp"

namespace zeb {

StepOutcome playStep(ZEBEnvironment& game,
                     const std::array<Vector3, ZEBEnvironment::num_agents>& actions,
                     double* observations, ObservationKind kind) {
  game.step(actions);
  game.updateStatus();
  game.writeObservations(observations, kind);
  StepOutcome outcome;
  outcome.pursuer_reward = game.pursuerReward(actions[ZEBEnvironment::pursuer_index]);
  outcome.terminated = game.isTerminal();
  outcome.truncated = game.isTruncated();
  return outcome;
}

}  // namespace zeb
