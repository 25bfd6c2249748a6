#pragma once
// ZEBEnvironment: one running pursuit-evasion game.
// Agent order everywhere: index 0 is the evader "blue_sat", index 1 the pursuer "red_sat".
// Actions are delta-v (km/s) in the acting satellite's local frame (radial, along-track,
// cross-track). Parameters are read from the settings once, at construction; the base
// orbital elements are read again at every reset.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "env/observation.hpp"
#include "env/random_draws.hpp"
#include "env/sat_state.hpp"
#include "env/snapshot.hpp"

namespace zeb {

class ZEBSettings;

using SatStateMap = std::unordered_map<std::string, SatState>;

// The settings a game reads once, at construction, widened to double.
struct GameParameters {
  double dv_init_red;
  double dv_init_blue;
  double dv_max_per_step_red;
  double dv_max_per_step_blue;
  double capture_distance;
  double timestep;
  double terminal_time;
  double sma_perturb_max;
  double dist_init_offset_max;
  double dist_init_offset_min;
  double reward_time_weight;
  double reward_fuel_weight;
  double reward_capture_weight;
  double reward_phase_dist_weight;
};

class ZEBEnvironment {
public:
  static constexpr int num_agents = 2;
  static constexpr int obs_size = observationSize(ObservationKind::game);
  static constexpr int evader_index = 0;  // "blue_sat"
  static constexpr int pursuer_index = 1;  // "red_sat"

  // Reads the parameters, validates the settings, seeds the engine and performs a first reset.
  // The settings object must outlive the environment.
  explicit ZEBEnvironment(const ZEBSettings* settings);
  // The same with `random_seed` given instead of read from the settings (one game of a batch).
  ZEBEnvironment(const ZEBSettings* settings, std::int32_t random_seed);

  // The game that `save` wrote, exactly: its parameters, satellites, clock, epoch and engine
  // state. Reads nothing from the settings (which may have changed since the game was built)
  // and performs no reset. The settings object must outlive the environment.
  ZEBEnvironment(const ZEBSettings* settings, SnapshotReader& in);
  void save(SnapshotWriter& out) const;

  // New episode: time 0, random initial orbits (nine engine outputs), full budgets, both alive.
  void reset();

  // One time step for both agents. Throws std::invalid_argument, changing nothing, unless
  // there are two actions and both are finite (see requireFiniteActions).
  void act(const std::vector<Vector3>& actions);
  // The same step for exactly two actions, agent 0 then agent 1, then the clock.
  void step(const std::array<Vector3, num_agents>& actions);

  // Resizes the list to two vectors of obs_size doubles and fills them.
  void getObservations(std::vector<Eigen::VectorXd>& observations) const;
  // Writes both agents' observations of `kind`, row-major (num_agents, observationSize(kind)),
  // into `out` (see env/observation.hpp).
  void writeObservations(double* out, ObservationKind kind = ObservationKind::game) const;

  // Rewards for the current state and the step's actions; the evader's is always 0.
  // Non-finite actions are refused as by act.
  std::vector<double> getRewards(const std::vector<Vector3>& actions) const;
  double pursuerReward(const Vector3& pursuer_action) const;

  // Capture, then the pursuer's fuel exhaustion; called after each act.
  void updateStatus();
  bool isTerminal() const;
  bool isTruncated() const;
  bool isCaptured() const;

  // Throws std::invalid_argument unless every action has a finite length: a NaN, an infinity
  // or a length that overflows would make the satellite's state NaN for the rest of the episode.
  static void requireFiniteActions(const Vector3* actions, std::size_t count);

  double getCurrentTime() const { return current_time; }
  std::int32_t getRandomSeed() const { return random_seed; }
  const GameParameters& getParameters() const { return params; }
  // The agent's delta-v budget at the start of an episode, km/s.
  double budget(int agent) const;
  int getObsSize() const { return obs_size; }
  const std::vector<std::string>& getAgentNames() const { return agent_names; }
  const std::vector<SatState>& getStates() const { return sat_states; }
  SatStateMap getSatStates() const;
  // Time back to 0; each agent named in `states` takes that record, the others stay.
  void resetWithStates(const SatStateMap& states);

private:
  // Calls `visit` on every field that decides the game's future, except the distributions,
  // which follow from the parameters: one list for saving and restoring.
  template <typename Environment, typename Visit>
  static void visitState(Environment& env, Visit&& visit);
  void setDistributions();
  void applyAction(int agent, const Vector3& action);
  void observeAgent(int agent, const Vector3& sun, ObservationKind kind, double* out) const;

  const ZEBSettings* settings;
  std::int32_t random_seed;
  GameParameters params;
  std::vector<std::string> agent_names;
  std::vector<SatState> sat_states;
  double current_time = 0.0;
  std::int64_t epoch_ms = 0;
  Mt19937 rng;
  UniformRealRange sma_perturb_dist;
  UniformRealRange anomaly_dist;
  UniformRealRange init_distance_dist;
  UniformIntRange side_dist;
};

}  // namespace zeb
