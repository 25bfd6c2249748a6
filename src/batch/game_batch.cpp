#include "batch/game_batch.hpp"

#include "env/game_step.hpp"
#include "orbit/vector_ops.hpp"
#include "settings/settings.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace zeb {

namespace {

constexpr std::size_t kObsPerGame = GameBatch::num_agents * GameBatch::obs_size;
constexpr std::size_t kActionsPerGame = GameBatch::num_agents * GameBatch::action_size;

std::int32_t seedOfGame(std::int32_t seed, std::size_t env) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(seed) +
                                   static_cast<std::uint32_t>(env));
}

Vector3 vectorAt(const double* values) { return Vector3(values[0], values[1], values[2]); }

}  // namespace

GameBatch::GameBatch(const ZEBSettings* settings, std::size_t num_envs, std::int32_t seed,
                     int num_threads, const BatchRules& rules_in)
    : terms{rules_in,
            settings->get_float("capture_distance", false),
            settings->get_float("reward_phase_dist_weight", false),
            settings->get_float("reward_time_weight", false),
            settings->get_float("timestep", false),
            settings->get_float("terminal_time", false)},
      autoreset_pending(num_envs, 0),
      latest_observations(num_envs * kObsPerGame),
      pool(num_threads) {
  games.reserve(num_envs);
  for (std::size_t env = 0; env < num_envs; ++env) {
    games.emplace_back(settings, seedOfGame(seed, env));
    rememberObservations(env);
  }
}

GameBatch::GameBatch(BatchGames restored, int num_threads)
    : terms(restored.terms),
      games(std::move(restored.games)),
      autoreset_pending(std::move(restored.autoreset_pending)),
      latest_observations(games.size() * kObsPerGame),
      pool(num_threads) {
  for (std::size_t env = 0; env < games.size(); ++env) rememberObservations(env);
}

void GameBatch::reset(double* observations) {
  pool.parallelFor(games.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t env = begin; env < end; ++env) {
      games[env].reset();
      autoreset_pending[env] = 0;
      rememberObservations(env);
    }
  });
  observe(observations);
}

void GameBatch::resetEnded(double* observations) {
  pool.parallelFor(games.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t env = begin; env < end; ++env) {
      if (!autoreset_pending[env]) continue;
      games[env].reset();
      autoreset_pending[env] = 0;
      rememberObservations(env);
    }
  });
  observe(observations);
}

void GameBatch::step(const double* actions, double* observations, double* rewards,
                    bool* terminations, bool* truncations) {
  // Refused before any game moves, so that a bad action never leaves the batch half-stepped.
  for (std::size_t env = 0; env < games.size(); ++env) {
    const double* game_actions = actions + env * kActionsPerGame;
    const Vector3 pair[num_agents] = {vectorAt(game_actions), vectorAt(game_actions + action_size)};
    try {
      ZEBEnvironment::requireFiniteActions(pair, num_agents);
    } catch (const std::invalid_argument& error) {
      throw std::invalid_argument("game " + std::to_string(env) + ": " + error.what());
    }
  }
  pool.parallelFor(games.size(), [&](std::size_t begin, std::size_t end) {
    // A failing game must not stop the rest of its chunk: the batch's state after a failure
    // is then the same whatever the number of threads.
    std::exception_ptr first_error;
    for (std::size_t env = begin; env < end; ++env) {
      try {
        stepGame(env, actions + env * kActionsPerGame, observations + env * kObsPerGame,
                 rewards + env * num_agents, terminations + env, truncations + env);
        std::memcpy(&latest_observations[env * kObsPerGame], observations + env * kObsPerGame,
                    kObsPerGame * sizeof(double));
      } catch (...) {
        if (!first_error) first_error = std::current_exception();
      }
    }
    if (first_error) std::rethrow_exception(first_error);
  });
}

void GameBatch::stepGame(std::size_t env, const double* actions, double* observations,
                         double* rewards, bool* terminated, bool* truncated) {
  ZEBEnvironment& game = games[env];
  rewards[ZEBEnvironment::evader_index] = 0.0;
  if (autoreset_pending[env]) {
    game.reset();
    autoreset_pending[env] = 0;
    game.writeObservations(observations);
    rewards[ZEBEnvironment::pursuer_index] = 0.0;
    *terminated = false;
    *truncated = false;
    return;
  }
  const StepOutcome outcome =
      playStep(game, {vectorAt(actions), vectorAt(actions + action_size)}, observations);
  const double reward = pursuerReward(game, outcome.pursuer_reward);
  rewards[ZEBEnvironment::pursuer_index] = reward;
  if (terms.rules.zero_sum) rewards[ZEBEnvironment::evader_index] = -reward;
  *terminated = outcome.terminated;
  *truncated = outcome.truncated;
  autoreset_pending[env] = outcome.terminated || outcome.truncated;
}

// The same operations, in the same order, as zeb.rules.Rules.rewards in Python.
double GameBatch::pursuerReward(const ZEBEnvironment& game, double game_reward) const {
  double reward = game_reward;
  const std::vector<SatState>& sats = game.getStates();
  const double d = norm3(sats[ZEBEnvironment::pursuer_index].r_j2000 -
                         sats[ZEBEnvironment::evader_index].r_j2000);
  const double limit = terms.rules.shaping_distance_limit;
  const double c = terms.capture_distance;
  if (d > limit) {
    // Give back the shaping beyond the limit.
    const double shaping = ((d - c) * terms.phase_dist_weight) / c;
    const double limited = ((limit - c) * terms.phase_dist_weight) / c;
    reward = reward + (shaping - limited);
  }
  if (terms.rules.charge_fuel_out && game.isTerminal() && !game.isCaptured()) {
    const double steps_left =
        std::ceil((terms.terminal_time - game.getCurrentTime()) / terms.timestep);
    const double reached = d > limit ? limit : d;
    const double coasting_step =
        -(((reached - c) * terms.phase_dist_weight) / c) + terms.time_weight;
    if (steps_left > 0.0) reward = reward + steps_left * coasting_step;
  }
  return reward;
}

void GameBatch::observe(double* observations) const {
  std::memcpy(observations, latest_observations.data(),
              latest_observations.size() * sizeof(double));
}

void GameBatch::rememberObservations(std::size_t env) {
  games[env].writeObservations(&latest_observations[env * kObsPerGame]);
}

const std::vector<SatState>& GameBatch::states(std::size_t env) const {
  checkIndex(env);
  return games[env].getStates();
}

void GameBatch::setStates(std::size_t env, const std::array<SatState, num_agents>& states) {
  checkIndex(env);
  ZEBEnvironment& game = games[env];
  SatStateMap named;
  for (int agent = 0; agent < num_agents; ++agent)
    named.emplace(game.getAgentNames()[agent], states[agent]);
  game.resetWithStates(named);
  autoreset_pending[env] = 0;
  rememberObservations(env);
}

double GameBatch::currentTime(std::size_t env) const {
  checkIndex(env);
  return games[env].getCurrentTime();
}

std::int32_t GameBatch::randomSeed(std::size_t env) const {
  checkIndex(env);
  return games[env].getRandomSeed();
}

bool GameBatch::autoresetPending(std::size_t env) const {
  checkIndex(env);
  return autoreset_pending[env] != 0;
}

namespace {

// The rules' terms, one list for saving and restoring.
template <typename Terms, typename Visit>
void visitTerms(Terms& terms, Visit&& visit) {
  visit(terms.rules.zero_sum);
  visit(terms.rules.shaping_distance_limit);
  visit(terms.rules.charge_fuel_out);
  visit(terms.capture_distance);
  visit(terms.phase_dist_weight);
  visit(terms.time_weight);
  visit(terms.timestep);
  visit(terms.terminal_time);
}

}  // namespace

void GameBatch::save(SnapshotWriter& out) const {
  visitTerms(terms, [&out](const auto& field) { out.put(field); });
  out.put(static_cast<std::uint64_t>(games.size()));
  for (std::size_t env = 0; env < games.size(); ++env) {
    games[env].save(out);
    out.put(autoreset_pending[env] != 0);
  }
}

BatchGames GameBatch::readGames(SnapshotReader& in, const ZEBSettings* settings) {
  BatchGames restored;
  visitTerms(restored.terms, [&in](auto& field) { in.get(field); });
  const std::uint64_t count = in.getCount(1);
  restored.games.reserve(count);
  restored.autoreset_pending.reserve(count);
  for (std::uint64_t env = 0; env < count; ++env) {
    restored.games.emplace_back(settings, in);
    bool pending;
    in.get(pending);
    restored.autoreset_pending.push_back(pending ? 1 : 0);
  }
  return restored;
}

void GameBatch::restore(BatchGames restored) {
  if (restored.games.size() != games.size())
    throw std::invalid_argument("snapshot: it holds " + std::to_string(restored.games.size()) +
                                " games, this batch has " + std::to_string(games.size()));
  // The rule set must be the one the batch plays; its terms come with the snapshot.
  if (restored.terms.rules.zero_sum != terms.rules.zero_sum ||
      restored.terms.rules.charge_fuel_out != terms.rules.charge_fuel_out)
    throw std::invalid_argument("snapshot: its games play other rules than this batch");
  terms = restored.terms;
  games = std::move(restored.games);
  autoreset_pending = std::move(restored.autoreset_pending);
  for (std::size_t env = 0; env < games.size(); ++env) rememberObservations(env);
}

void GameBatch::checkIndex(std::size_t env) const {
  if (env >= games.size())
    throw std::out_of_range("game index " + std::to_string(env) + " is out of range for " +
                            std::to_string(games.size()) + " games");
}

}  // namespace zeb
