#pragma once
// GameBatch: N independent games stepped together on a pool of threads, for vectorised training.
//
// Game i is the game built with random_seed = seed + i (taken modulo 2^32), so each game of
// the batch replays exactly what a single game with that seed does. Calls read and write
// flat row-major buffers owned by the caller:
//   actions        (N, 2, 3)   per game and agent, delta-v (km/s) in the agent's local frame
//   observations   (N, 2, K)   K = observationSize(kind): the observation kind the batch was
//                              built with (env/observation.hpp), the game's 12 values by default
//   rewards        (N, 2)      the evader's is 0 unless TrainingRules::zero_sum
//   terminations   (N)
//   truncations    (N)
// A game whose episode ended in one step starts a new episode at the start of the next step
// (next-step autoreset): that step ignores the game's actions and reports the new episode's
// first observation, rewards 0 and both flags false. Results do not depend on the number of
// threads: each game is stepped by exactly one thread, with the same arithmetic.
//
// TrainingRules change what the steps report, for training rules other than the game's own;
// the default is the game exactly. play also reports each game's outcome and status (see
// StepReport).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "batch/thread_pool.hpp"
#include "env/environment.hpp"
#include "env/step_report.hpp"
#include "env/training_rules.hpp"

namespace zeb {

// Where a step of the batch writes its results: the four arrays of step, then the report's
// own, which are written only when given.
struct BatchReport {
  double* observations;               // (N, 2, K)
  double* rewards;                    // (N, 2)
  bool* terminations;                 // (N)
  bool* truncations;                  // (N)
  std::int8_t* outcomes = nullptr;    // (N) Outcome codes
  double* distances = nullptr;        // (N) km
  double* fuel_left = nullptr;        // (N, 2) km/s
  double* times = nullptr;            // (N) s
};

// The games of a batch, their pending autoresets and the rules' terms, as read from a snapshot.
struct BatchGames {
  RuleTerms terms;
  std::vector<ZEBEnvironment> games;
  std::vector<std::uint8_t> autoreset_pending;
};

class GameBatch {
public:
  static constexpr int num_agents = ZEBEnvironment::num_agents;
  static constexpr int action_size = 3;

  // Builds the games (each validates the settings and performs its first reset) and starts
  // the pool. `settings` must outlive the batch and must not change while the batch runs.
  GameBatch(const ZEBSettings* settings, std::size_t num_envs, std::int32_t seed,
            int num_threads, const TrainingRules& rules = TrainingRules{},
            ObservationKind kind = ObservationKind::game);

  // The batch of `restored` games, exactly as they were saved, observed as `kind` (which is
  // not part of a snapshot).
  GameBatch(BatchGames restored, int num_threads, ObservationKind kind = ObservationKind::game);

  std::size_t numEnvs() const { return games.size(); }
  int numThreads() const { return pool.numThreads(); }
  // K, the values of one agent's observation.
  int observationSize() const { return zeb::observationSize(kind); }

  // A new episode in every game; clears pending autoresets.
  void reset(double* observations);
  // One step of every game, with autoreset. If a game throws (a Kepler solve that does not
  // converge), the other games still step, and the exception of the lowest such game is
  // rethrown.
  void step(const double* actions, double* observations, double* rewards, bool* terminations,
            bool* truncations);
  // The same step, also writing the report's arrays that `out` gives: for a game that starts
  // a new episode in this step, that episode's first status and Outcome::none.
  void play(const double* actions, const BatchReport& out);
  // Starts the next episode of every game whose episode ended in the last step, at once
  // rather than at the next step (same-step autoreset, for callers that want the new first
  // observation together with the last one), then writes every game's observations.
  void resetEnded(double* observations);
  // Starts the next episode of every game whose byte in `chosen` (one per game) is not 0,
  // ended or not, clearing its pending autoreset, then writes every game's observations: the
  // per-game reset of a caller that resets games itself.
  void resetGames(const std::uint8_t* chosen, double* observations);
  // The latest observations of every game (after its last reset, step or state change).
  void observe(double* observations) const;
  // Every game's distance (N), fuel left (N, 2) and clock (N), as play reports them.
  void status(double* distances, double* fuel_left, double* times) const;

  // The two satellites of game `env`, in agent order. Throws std::out_of_range for a bad index.
  const std::vector<SatState>& states(std::size_t env) const;
  // Game `env` restarts from `states` at time 0, without a pending autoreset.
  void setStates(std::size_t env, const std::array<SatState, num_agents>& states);

  // Each game's clock (s since its episode started) and whether its next step resets it.
  double currentTime(std::size_t env) const;
  // The random_seed that game `env` was built with.
  std::int32_t randomSeed(std::size_t env) const;
  bool autoresetPending(std::size_t env) const;

  // Every game's state and pending autoreset, in order.
  void save(SnapshotWriter& out) const;
  // Reads what save wrote; the games use `settings` for their later resets.
  static BatchGames readGames(SnapshotReader& in, const ZEBSettings* settings);
  // Replaces every game by its restored copy, and the rules' terms. Throws
  // std::invalid_argument, changing nothing, when the number of games or the rules (their
  // fuel share weight included) differ.
  void restore(BatchGames restored);

private:
  // Steps game `env` (or starts its pending episode) and writes its row of `out`.
  void stepGame(std::size_t env, const double* actions, const BatchReport& out);
  void checkIndex(std::size_t env) const;
  void rememberObservations(std::size_t env);

  std::size_t observationsPerGame() const { return num_agents * observationSize(); }

  RuleTerms terms;
  ObservationKind kind;
  std::vector<ZEBEnvironment> games;
  std::vector<std::uint8_t> autoreset_pending;  // one byte per game: threads write disjoint bytes
  std::vector<double> latest_observations;      // (N, num_agents, K)
  ThreadPool pool;
};

}  // namespace zeb
