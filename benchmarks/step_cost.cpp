// step_cost: the C++ cost of one game step, single-threaded, without Python.
//
// One step is what the batch does for each game (playStep: act, status, observations, the
// pursuer's reward and the end flags), plus a reset when the episode has ended. The evader
// does not thrust; the pursuer's actions are drawn up front, uniform in [-0.001, 0.001] km/s
// per component, and used in turn.
//
//   step_cost [steps] [repeats]
//
// prints the best nanoseconds per step over the repeats (the least disturbed by other work)
// and the size of one game object.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "env/environment.hpp"
#include "env/game_step.hpp"
#include "settings/settings.hpp"

namespace {

using zeb::Vector3;
using zeb::ZEBEnvironment;

constexpr std::size_t kActionPool = 4096;

std::vector<Vector3> drawPursuerActions() {
  std::mt19937 engine(7);
  std::uniform_real_distribution<double> component(-0.001, 0.001);
  std::vector<Vector3> actions(kActionPool);
  for (Vector3& a : actions) a = Vector3(component(engine), component(engine), component(engine));
  return actions;
}

// Nanoseconds per step of `steps` steps; `sink` keeps the results alive.
double timeSteps(ZEBEnvironment& game, const std::vector<Vector3>& pursuer_actions, long steps,
                 double& sink) {
  std::array<double, ZEBEnvironment::num_agents * ZEBEnvironment::obs_size> observation{};
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < steps; ++i) {
    const std::array<Vector3, 2> actions{Vector3::Zero(),
                                         pursuer_actions[static_cast<std::size_t>(i) % kActionPool]};
    const zeb::StepOutcome outcome = zeb::playStep(game, actions, observation.data());
    sink += outcome.pursuer_reward + observation[9];
    if (outcome.terminated || outcome.truncated) game.reset();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(steps);
}

}  // namespace

int main(int argc, char** argv) {
  const long steps = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  if (steps < 1 || repeats < 1) {
    std::fprintf(stderr, "usage: step_cost [steps >= 1] [repeats >= 1]\n");
    return 2;
  }
  zeb::ZEBSettings settings;
  ZEBEnvironment game(&settings);
  const std::vector<Vector3> pursuer_actions = drawPursuerActions();
  double sink = 0.0;
  timeSteps(game, pursuer_actions, std::min(steps, 10000L), sink);  // warm-up
  double best = timeSteps(game, pursuer_actions, steps, sink);
  for (int r = 1; r < repeats; ++r)
    best = std::min(best, timeSteps(game, pursuer_actions, steps, sink));
  std::printf("ns_per_step %.1f\n", best);
  std::printf("sizeof_game_bytes %zu\n", sizeof(ZEBEnvironment));
  std::printf("checksum %.6g\n", sink);
  return 0;
}
