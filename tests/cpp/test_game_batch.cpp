// GameBatch: each game of a batch plays, bit for bit, what a single game with its seed plays
// under the same actions, through autoresets, whatever the number of threads.
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "batch/game_batch.hpp"
#include "check.hpp"
#include "env/game_step.hpp"
#include "settings/settings.hpp"

namespace {

using zeb::GameBatch;
using zeb::Vector3;
using zeb::ZEBEnvironment;

constexpr int kAgents = ZEBEnvironment::num_agents;
constexpr int kObs = ZEBEnvironment::obs_size;
constexpr int kSteps = 40;

// One game as the batch documents it: next-step autoreset after an ended episode.
struct SingleGame {
  ZEBEnvironment game;
  // Carries the end of an episode over to the next call of step(), which resets instead of
  // playing.
  bool reset_pending = false;

  void step(const double* actions, double* observations, double* rewards, bool* terminated,
            bool* truncated) {
    // The actions of this call are ignored: it returns the new episode's first observations with
    // zero rewards and both flags false. Resetting already in the ending step would overwrite that
    // episode's last observations.
    if (reset_pending) {
      game.reset();
      reset_pending = false;
      game.writeObservations(observations);
      rewards[0] = rewards[1] = 0.0;
      *terminated = *truncated = false;
      return;
    }
    // Six numbers per game: three components for agent 0, then three for agent 1.
    const std::array<Vector3, kAgents> pair{Vector3(actions[0], actions[1], actions[2]),
                                            Vector3(actions[3], actions[4], actions[5])};
    const zeb::StepOutcome outcome = zeb::playStep(game, pair, observations);
    rewards[0] = 0.0;
    rewards[1] = outcome.pursuer_reward;
    *terminated = outcome.terminated;
    *truncated = outcome.truncated;
    reset_pending = outcome.terminated || outcome.truncated;
  }
};

template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  // Comparing sizes first keeps memcmp inside both buffers. Bytes are stricter than ==: 0.0 and
  // -0.0 differ, while identical NaNs match.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// `seed` and the seeds the games must get (seed + i, wrapping at 32 bits).
void batchEqualsSingleGames(int threads, std::int32_t seed,
                            const std::vector<std::int32_t>& game_seeds) {
  // Declared before the batch and the single games, which are given its address, so it is
  // destroyed after them.
  zeb::ZEBSettings settings;
  settings.set_float("terminal_time", 60.0f);  // several episodes in kSteps steps
  settings.set_float("capture_distance", 30.0f);  // and some captures
  const std::size_t n = game_seeds.size();
  GameBatch batch(&settings, n, seed, threads);
  std::vector<SingleGame> singles;
  for (std::int32_t game_seed : game_seeds)
    singles.push_back({ZEBEnvironment(&settings, game_seed)});

  std::vector<double> observations(n * kAgents * kObs), expected_observations(observations.size());
  std::vector<double> rewards(n * kAgents), expected_rewards(rewards.size());
  // Plain arrays, because std::vector<bool> has no bool* to pass on; they limit game_seeds to 16
  // entries.
  bool terminations[16], truncations[16];
  std::vector<bool> ended(n, false);
  // Compares the starting states before any step, so a wrong seed shows up here and not as a later
  // divergence.
  batch.observe(observations.data());
  for (std::size_t g = 0; g < n; ++g)
    singles[g].game.writeObservations(expected_observations.data() + g * kAgents * kObs);
  CHECK(sameBits(observations, expected_observations));

  // A fixed seed per thread count makes a failing run repeatable.
  std::mt19937 engine(static_cast<std::uint32_t>(threads));
  std::uniform_real_distribution<double> component(-0.003, 0.003);
  std::vector<double> actions(n * kAgents * 3);
  int episodes_ended = 0;
  for (int step = 0; step < kSteps; ++step) {
    for (double& a : actions) a = component(engine);
    batch.step(actions.data(), observations.data(), rewards.data(), terminations, truncations);
    for (std::size_t g = 0; g < n; ++g) {
      bool terminated, truncated;
      // Game g owns a slice of each flat array: with 2 agents and 3 components, the actions of
      // game 2 start at index 12.
      singles[g].step(actions.data() + g * kAgents * 3,
                      expected_observations.data() + g * kAgents * kObs,
                      expected_rewards.data() + g * kAgents, &terminated, &truncated);
      CHECK(terminations[g] == terminated);
      CHECK(truncations[g] == truncated);
      episodes_ended += terminated || truncated;
    }
    CHECK(sameBits(observations, expected_observations));
    CHECK(sameBits(rewards, expected_rewards));
  }
  // Guards against a run that never reaches an autoreset. With 10 s steps, the 60 s limit ends an
  // episode at its sixth step and the seventh call resets, so even without earlier ends a game
  // finishes at calls 6, 13, 20, 27 and 34.
  CHECK(episodes_ended >= static_cast<int>(n));
  // The final states also cover the remaining budget, so a difference in fuel is caught even if no
  // observation or reward has shown it.
  for (std::size_t g = 0; g < n; ++g) {
    const std::vector<zeb::SatState>& got = batch.states(g);
    const std::vector<zeb::SatState>& want = singles[g].game.getStates();
    for (int agent = 0; agent < kAgents; ++agent) {
      CHECK(got[agent].r_j2000 == want[agent].r_j2000);
      CHECK(got[agent].v_j2000 == want[agent].v_j2000);
      CHECK(got[agent].dv_remain == want[agent].dv_remain);
    }
  }
}

}  // namespace

int main() {
  // Five games do not divide evenly among 2 or 3 threads, so unequal shares are covered as well.
  for (int threads : {1, 2, 3}) batchEqualsSingleGames(threads, 7, {7, 8, 9, 10, 11});
  // The third seed, 2147483646 + 2, wraps to -2147483648, written as a subtraction because
  // 2147483648 does not fit a 32-bit int literal.
  batchEqualsSingleGames(2, 2147483646, {2147483646, 2147483647, -2147483647 - 1, -2147483647});
  return zeb_test::exitStatus();
}
