/*
 * Runs many independent games in parallel and copies each game's results into flat arrays owned by
 * the caller. The constructors, the resets, setStates and restore change games and then refresh
 * latest_observations, the cache that observe copies out; stepGame fills the same cache from the
 * step's report. A step first checks the whole batch's actions on the calling thread, then spreads
 * the games over the pool, where each game touches only its own slots. autoreset_pending carries
 * the end of an episode from one step to the next. Snapshots hold the games, these flags and the
 * rules' terms; the cache is rebuilt from them.
 */
#include "batch/game_batch.hpp"

#include "settings/settings.hpp"

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace zeb {

namespace {

constexpr std::size_t kActionsPerGame = GameBatch::num_agents * GameBatch::action_size;

// The sum is unsigned, so it wraps instead of overflowing a signed integer: seed -1 becomes
// 4294967295, which gives game 1 the seed 0 and game 2 the seed 1.
std::int32_t seedOfGame(std::int32_t seed, std::size_t env) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(seed) +
                                   static_cast<std::uint32_t>(env));
}

Vector3 vectorAt(const double* values) { return Vector3(values[0], values[1], values[2]); }

}  // namespace

// observationsPerGame() reads kind inside the initialiser list, so kind has to stay declared
// before latest_observations.
GameBatch::GameBatch(const ZEBSettings* settings, std::size_t num_envs, std::int32_t seed,
                     int num_threads, const TrainingRules& rules, ObservationKind kind_in)
    : terms(ruleTerms(rules, *settings)),
      kind(kind_in),
      autoreset_pending(num_envs, 0),
      latest_observations(num_envs * observationsPerGame()),
      pool(num_threads) {
  games.reserve(num_envs);
  for (std::size_t env = 0; env < num_envs; ++env) {
    games.emplace_back(settings, seedOfGame(seed, env));
    rememberObservations(env);
  }
}

// The cache is sized from the member games, because restored.games has already been moved from by
// then. No game is reset here.
GameBatch::GameBatch(BatchGames restored, int num_threads, ObservationKind kind_in)
    : terms(restored.terms),
      kind(kind_in),
      games(std::move(restored.games)),
      autoreset_pending(std::move(restored.autoreset_pending)),
      latest_observations(games.size() * observationsPerGame()),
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
  // The copy waits until parallelFor has returned, when every thread has finished its rows of the
  // cache.
  observe(observations);
}

void GameBatch::resetEnded(double* observations) {
  // Each game reads its own pending byte before clearing it, so the flags serve as the choice.
  resetGames(autoreset_pending.data(), observations);
}

void GameBatch::resetGames(const std::uint8_t* chosen, double* observations) {
  pool.parallelFor(games.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t env = begin; env < end; ++env) {
      // A game that is not chosen keeps its state, its pending flag and its cached row, so the
      // copy below still covers the full batch.
      if (!chosen[env]) continue;
      games[env].reset();
      autoreset_pending[env] = 0;
      rememberObservations(env);
    }
  });
  observe(observations);
}

void GameBatch::step(const double* actions, double* observations, double* rewards,
                    bool* terminations, bool* truncations) {
  // The four optional pointers stay null, so stepGame skips those arrays.
  play(actions, BatchReport{observations, rewards, terminations, truncations});
}

void GameBatch::play(const double* actions, const BatchReport& out) {
  // Refused before any game moves, so that a bad action never leaves the batch half-stepped.
  for (std::size_t env = 0; env < games.size(); ++env) {
    const double* game_actions = actions + env * kActionsPerGame;
    // With 2 agents of 3 values each, a game takes 6 doubles: game 2 starts at offset 12 and its
    // second agent at 15. Games with a pending autoreset are checked too, although stepGame
    // ignores their actions, so placeholder actions must also be finite.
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
        stepGame(env, actions + env * kActionsPerGame, out);
      } catch (...) {
        if (!first_error) first_error = std::current_exception();
      }
    }
    // Games run in ascending order within a chunk and the pool rethrows the lowest failing chunk's
    // exception, so if games 3 and 9 fail, the caller gets the one from game 3.
    if (first_error) std::rethrow_exception(first_error);
  });
}

// The report is completed before anything is copied, so a game that throws leaves its rows of
// `out` and of the cache as they were.
void GameBatch::stepGame(std::size_t env, const double* actions, const BatchReport& out) {
  ZEBEnvironment& game = games[env];
  StepReport report;
  if (autoreset_pending[env]) {
    game.reset();
    autoreset_pending[env] = 0;
    report = startReport(game, kind);
  } else {
    report = playReported(game, {vectorAt(actions), vectorAt(actions + action_size)}, terms,
                          kind);
    // An ended game is only marked here and keeps its final state, so the caller still sees the
    // last observation and rewards of that episode.
    autoreset_pending[env] = report.terminated || report.truncated;
  }
  const double* observations = report.observations.data();
  const std::size_t per_game = observationsPerGame();
  std::memcpy(out.observations + env * per_game, observations, per_game * sizeof(double));
  std::memcpy(&latest_observations[env * per_game], observations, per_game * sizeof(double));
  for (int agent = 0; agent < num_agents; ++agent)
    out.rewards[env * num_agents + agent] = report.rewards[agent];
  out.terminations[env] = report.terminated;
  out.truncations[env] = report.truncated;
  if (out.outcomes) out.outcomes[env] = static_cast<std::int8_t>(report.outcome);
  if (out.distances) out.distances[env] = report.status.distance;
  if (out.fuel_left)
    for (int agent = 0; agent < num_agents; ++agent)
      out.fuel_left[env * num_agents + agent] = report.status.fuel_left[agent];
  if (out.times) out.times[env] = report.status.time;
}

void GameBatch::status(double* distances, double* fuel_left, double* times) const {
  for (std::size_t env = 0; env < games.size(); ++env) {
    // Unlike the observations, the status is not cached: it is worked out from the games at each
    // call, on the calling thread.
    const GameStatus status = statusOf(games[env]);
    distances[env] = status.distance;
    for (int agent = 0; agent < num_agents; ++agent)
      fuel_left[env * num_agents + agent] = status.fuel_left[agent];
    times[env] = status.time;
  }
}

void GameBatch::observe(double* observations) const {
  std::memcpy(observations, latest_observations.data(),
              latest_observations.size() * sizeof(double));
}

void GameBatch::rememberObservations(std::size_t env) {
  games[env].writeObservations(&latest_observations[env * observationsPerGame()], kind);
}

const std::vector<SatState>& GameBatch::states(std::size_t env) const {
  checkIndex(env);
  return games[env].getStates();
}

void GameBatch::setStates(std::size_t env, const std::array<SatState, num_agents>& states) {
  checkIndex(env);
  ZEBEnvironment& game = games[env];
  // The states arrive in agent order, but resetWithStates looks satellites up by name. Giving both
  // names means neither satellite keeps its old state.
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

// The rules' terms of the first snapshot version, one list for saving and restoring; the fuel
// share weight follows them from version 2 on.
template <typename Terms, typename Visit>
void visitTerms(Terms& terms, Visit&& visit) {
  // The order of these visits is the snapshot's layout, so moving or inserting one makes existing
  // snapshots unreadable. A later term goes after them, behind a version check, as the fuel share
  // weight does.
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
  out.put(terms.rules.fuel_share_weight);
  out.put(static_cast<std::uint64_t>(games.size()));
  for (std::size_t env = 0; env < games.size(); ++env) {
    games[env].save(out);
    out.put(autoreset_pending[env] != 0);
  }
}

BatchGames GameBatch::readGames(SnapshotReader& in, const ZEBSettings* settings) {
  BatchGames restored;
  visitTerms(restored.terms, [&in](auto& field) { in.get(field); });
  // A version 1 snapshot has no such value, so the weight keeps the default of a new RuleTerms.
  // Reading it anyway would consume part of the game count that follows.
  if (in.version() >= 2) in.get(restored.terms.rules.fuel_share_weight);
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
  // Both checks come before the first assignment, so a refused snapshot changes nothing. Equal
  // counts also keep latest_observations at the right size, since it is not resized here.
  if (restored.games.size() != games.size())
    throw std::invalid_argument("snapshot: it holds " + std::to_string(restored.games.size()) +
                                " games, this batch has " + std::to_string(games.size()));
  // The rule set must be the one the batch plays; its terms come with the snapshot.
  if (restored.terms.rules.zero_sum != terms.rules.zero_sum ||
      restored.terms.rules.charge_fuel_out != terms.rules.charge_fuel_out ||
      restored.terms.rules.fuel_share_weight != terms.rules.fuel_share_weight)
    throw std::invalid_argument("snapshot: its games play other rules than this batch");
  // Terms that are not compared above, such as the capture distance, may differ from the batch's
  // and are replaced.
  terms = restored.terms;
  games = std::move(restored.games);
  autoreset_pending = std::move(restored.autoreset_pending);
  // Until this runs the cache still describes the replaced games. It is refilled in this batch's
  // own observation kind.
  for (std::size_t env = 0; env < games.size(); ++env) rememberObservations(env);
}

void GameBatch::checkIndex(std::size_t env) const {
  // The index is unsigned, so a negative value converted by a caller becomes huge and fails the
  // same test.
  if (env >= games.size())
    throw std::out_of_range("game index " + std::to_string(env) + " is out of range for " +
                            std::to_string(games.size()) + " games");
}

}  // namespace zeb
