// zeb.core.native._batch: the batched game over NumPy arrays; zeb/core/batch.py is its typed
// Python face.
// Checks shapes before anything changes, allocates the result arrays, and runs the batch
// with the GIL released. A lock serialises calls, since another Python thread can enter
// while the GIL is released.
#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "checked_array.hpp"
#include "batch/game_batch.hpp"
#include "owned_array.hpp"
#include "settings/settings.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace zeb {
namespace {

// Input arrays are read-only, C-contiguous and in CPU memory, so a method can hand data() straight
// to the batch or index it as one flat run of values. An argument without that layout is converted
// by nanobind or refused before the method runs. The shape is not part of the type, which is why
// methods taking arrays call require_shape first.
template <typename T>
using In = CheckedArray<const T, nb::c_contig, nb::device::cpu>;
template <typename T>
using Out = nb::ndarray<nb::numpy, T>;
// observations, rewards, terminations, truncations
using StepArrays = nb::typed<nb::tuple, Out<double>, Out<double>, Out<bool>, Out<bool>>;
// the same, then outcomes, distances, fuel_left, times
using PlayArrays = nb::typed<nb::tuple, Out<double>, Out<double>, Out<bool>, Out<bool>,
                             Out<std::int8_t>, Out<double>, Out<double>, Out<double>>;
// distances, fuel_left, times
using StatusArrays = nb::typed<nb::tuple, Out<double>, Out<double>, Out<double>>;

// The length of the agent axis. In per-agent arrays it comes right after the game axis, or first
// when a single game is addressed.
constexpr std::size_t kAgents = GameBatch::num_agents;

// `name` must have `shape`; the message also gives the `symbolic` shape, with N for the number
// of games, unless it is empty.
template <typename T>
void require_shape(const char* name, const In<T>& array, const std::vector<std::size_t>& shape,
                   const std::string& symbolic) {
  // Comparing whole vectors checks the number of dimensions and each length at once, so (2, 3)
  // does not pass for (1, 2, 3) although both hold six values.
  const std::vector<std::size_t> actual = shape_of(array);
  if (actual == shape) return;
  // The text is built only on failure. With four games and the symbolic shape "(N, 2, 3)", the
  // message shows that text, then the concrete shape with 4 in place of N, then the shape
  // received.
  const std::string expected = shape_text(shape);
  throw std::invalid_argument(std::string(name) + " must have shape " +
                              (symbolic.empty() ? expected : symbolic + " = " + expected) +
                              ", got " + shape_text(actual));
}

// A batch snapshot read and checked in full: the settings it carries and its games, which
// already point at the settings store they will use.
struct BatchSnapshot {
  SettingTexts settings;
  BatchGames games;
};

// Parses in the order get_state() writes: settings first, then games. The store is const here
// because the games only take its address; the settings read stay in the returned struct until the
// caller applies them. A throw at any step therefore leaves the store as it was.
BatchSnapshot read_snapshot(const nb::bytes& state, const ZEBSettings* store) {
  SnapshotReader in(state.c_str(), state.size(), SnapshotKind::batch);
  BatchSnapshot snapshot;
  snapshot.settings = getSettings(in);
  snapshot.games = GameBatch::readGames(in, store);
  in.finish();
  return snapshot;
}

// The games of `snapshot`, its settings written into `store`.
BatchGames adopt(BatchSnapshot snapshot, ZEBSettings& store) {
  // The snapshot arrives by value, so read_snapshot() has finished before this line runs, and
  // bytes it refuses never reach the store.
  applySettings(snapshot.settings, store);
  // A member of a parameter is not moved implicitly on return; without std::move the games would
  // be copied.
  return std::move(snapshot.games);
}

// Wraps one GameBatch for Python. Long calls allocate their results with the GIL held, then
// release it, take the mutex and let the batch write through raw pointers; the arrays become
// Python objects once the GIL is back. The short per-game reads and writes keep the GIL and take
// only the mutex. The settings store belongs to the caller and must outlive this object.
class BatchBinding {
public:
  // Starts a new batch. The four rule values are passed on as one TrainingRules in declaration
  // order, and the observation name becomes the kind that fixes the last dimension of each
  // observation array.
  BatchBinding(ZEBSettings& settings_in, std::size_t num_envs, std::int32_t seed,
              int num_threads, bool zero_sum, double shaping_distance_limit,
              bool charge_fuel_out, double fuel_share_weight, const std::string& observation)
      : settings(&settings_in),
        batch(&settings_in, num_envs, seed, num_threads,
              TrainingRules{zero_sum, shaping_distance_limit, charge_fuel_out, fuel_share_weight},
              observationKind(observation)) {}

  // The batch of a snapshot; its settings are written into `settings_in`.
  BatchBinding(ZEBSettings& settings_in, const nb::bytes& state, int num_threads,
              const std::string& observation)
      : settings(&settings_in),
        batch(adopt(read_snapshot(state, &settings_in), settings_in), num_threads,
              observationKind(observation)) {}

  // Methods read this before taking the lock to size their arrays. That works because set_state()
  // refuses a snapshot with another number of games, so the count stays fixed for the life of the
  // object.
  std::size_t num_envs() const { return batch.numEnvs(); }
  int num_threads() const { return batch.numThreads(); }
  std::int32_t seed() const { return batch.randomSeed(0); }

  // A new (N, 2, 12) array filled by `fill`, with the GIL released and the batch locked.
  template <typename Fill>
  Out<double> fill_observations(Fill fill) {
    // The last dimension follows the observation kind chosen at construction, so 12 holds for the
    // "game" kind only.
    OwnedArray<double> observations(observation_shape());
    {
      // The order of these two guards matters. They are destroyed in reverse, so the mutex is
      // freed before the GIL is taken again. The other way round, this thread could hold the mutex
      // while waiting for the GIL, and a thread in times() could hold the GIL while waiting for
      // the mutex.
      nb::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex);
      fill(observations.data());
    }
    // Handing the array to Python needs the GIL, so it happens after the inner scope has closed.
    return observations.release();
  }

  Out<double> reset() {
    return fill_observations([this](double* out) { batch.reset(out); });
  }

  StepArrays step(const In<double>& actions) {
    const std::size_t n = num_envs();
    // The batch receives bare pointers with no lengths, so this check is what keeps its reads
    // inside the array. For four games it demands 4 * 2 * 3 = 24 values, with agent 1 of game 3 at
    // 21 to 23.
    require_shape("actions", actions, {n, kAgents, GameBatch::action_size}, "(N, 2, 3)");
    OwnedArray<double> observations(observation_shape());
    OwnedArray<double> rewards({n, kAgents});
    OwnedArray<bool> terminations({n});
    OwnedArray<bool> truncations({n});
    {
      nb::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex);
      batch.step(actions.data(), observations.data(), rewards.data(), terminations.data(),
                 truncations.data());
    }
    // nb::typed only describes the element types for signatures and does not check them, so the
    // order here has to be kept in line with StepArrays by hand.
    return StepArrays(nb::make_tuple(observations.release(), rewards.release(),
                                     terminations.release(), truncations.release()));
  }

  // Takes the same actions as step() under the same shape check, but passes the batch a
  // BatchReport with four more arrays to fill.
  PlayArrays play(const In<double>& actions) {
    const std::size_t n = num_envs();
    require_shape("actions", actions, {n, kAgents, GameBatch::action_size}, "(N, 2, 3)");
    OwnedArray<double> observations(observation_shape());
    OwnedArray<double> rewards({n, kAgents});
    OwnedArray<bool> terminations({n});
    OwnedArray<bool> truncations({n});
    OwnedArray<std::int8_t> outcomes({n});
    OwnedArray<double> distances({n});
    OwnedArray<double> fuel_left({n, kAgents});
    OwnedArray<double> times({n});
    {
      nb::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex);
      // BatchReport is filled by position, and several of its members are pointers to double.
      // Swapping two of those would still compile and would put values under the wrong name in
      // Python.
      batch.play(actions.data(),
                 BatchReport{observations.data(), rewards.data(), terminations.data(),
                             truncations.data(), outcomes.data(), distances.data(),
                             fuel_left.data(), times.data()});
    }
    return PlayArrays(nb::make_tuple(observations.release(), rewards.release(),
                                     terminations.release(), truncations.release(),
                                     outcomes.release(), distances.release(),
                                     fuel_left.release(), times.release()));
  }

  StatusArrays status() {
    const std::size_t n = num_envs();
    // Distance and time have one value per game, while fuel has one per agent, hence the extra
    // axis on fuel_left only.
    OwnedArray<double> distances({n});
    OwnedArray<double> fuel_left({n, kAgents});
    OwnedArray<double> times({n});
    {
      nb::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex);
      batch.status(distances.data(), fuel_left.data(), times.data());
    }
    return StatusArrays(
        nb::make_tuple(distances.release(), fuel_left.release(), times.release()));
  }

  // The array returned has rows for all N games, not just for those that had ended.
  Out<double> reset_ended() {
    return fill_observations([this](double* out) { batch.resetEnded(out); });
  }

  Out<double> reset_games(const In<bool>& chosen) {
    require_shape("mask", chosen, {num_envs()}, "(N,)");
    // The mask is copied to bytes of 0 or 1 while the GIL is still held, so another thread
    // changing the NumPy array later cannot affect the reset. A std::vector<bool> would not do, as
    // it packs its bits and has no data() pointer to pass on.
    std::vector<std::uint8_t> bytes(chosen.data(), chosen.data() + num_envs());
    // Capturing by reference is enough: fill_observations() runs the lambda before it returns,
    // while `bytes` is still alive.
    return fill_observations([&](double* out) { batch.resetGames(bytes.data(), out); });
  }

  Out<double> observe() {
    return fill_observations([this](double* out) { batch.observe(out); });
  }

  Out<double> times() {
    // Here the GIL stays held and only the mutex is taken. It keeps a step running in another
    // thread, which has released the GIL, from advancing the clocks halfway through the loop.
    std::lock_guard<std::mutex> lock(mutex);
    OwnedArray<double> result({num_envs()});
    for (std::size_t env = 0; env < num_envs(); ++env) result.data()[env] = batch.currentTime(env);
    return result.release();
  }

  Out<bool> autoreset_pending() {
    // As in times(), the mutex makes the flags of all games belong to the same moment.
    std::lock_guard<std::mutex> lock(mutex);
    OwnedArray<bool> result({num_envs()});
    for (std::size_t env = 0; env < num_envs(); ++env)
      result.data()[env] = batch.autoresetPending(env);
    return result.release();
  }

  nb::bytes get_state() {
    // Declared outside the inner scope because the bytes object can be made only after the GIL is
    // back.
    std::string snapshot;
    {
      nb::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex);
      SnapshotWriter out(SnapshotKind::batch);
      // Settings go before games, the order read_snapshot() expects. Both are written under one
      // lock, so no step can fall between them.
      putSettings(out, *settings);
      batch.save(out);
      snapshot = out.finish();
    }
    return nb::bytes(snapshot.data(), snapshot.size());
  }

  // Everything is read and checked, the number of games included, before anything changes.
  void set_state(const nb::bytes& state) {
    nb::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex);
    // The new games are built beside the running ones, and the store is only pointed to, so a bad
    // snapshot throws here with nothing altered.
    BatchSnapshot snapshot = read_snapshot(state, settings);
    // Restoring comes before the settings are applied because it can still refuse the snapshot for
    // its number of games. In the opposite order, such a refusal would leave new settings with old
    // games. Moving the games out does not touch snapshot.settings.
    batch.restore(std::move(snapshot.games));
    applySettings(snapshot.settings, *settings);
  }

  // Arrays r_j2000 (.., 2, 3), v_j2000 (.., 2, 3), dv_remain (.., 2), is_alive (.., 2), with a
  // leading N for all games or without it for the one game `index`.
  nb::typed<nb::dict, nb::str, nb::ndarray<nb::numpy>> get_states(
      std::optional<std::size_t> index) {
    std::lock_guard<std::mutex> lock(mutex);
    // For one game this list has a single entry, so g below is the position in the output arrays
    // and games[g] the game it comes from. With index 7, g is 0 and the game is 7.
    const std::vector<std::size_t> games = selected(index);
    OwnedArray<double> r(state_shape(index, {kAgents, 3}));
    OwnedArray<double> v(state_shape(index, {kAgents, 3}));
    OwnedArray<double> dv_remain(state_shape(index, {kAgents}));
    OwnedArray<bool> is_alive(state_shape(index, {kAgents}));
    for (std::size_t g = 0; g < games.size(); ++g) {
      // This is a reference into the batch, so the values are copied out while the mutex is held.
      const std::vector<SatState>& states = batch.states(games[g]);
      for (std::size_t agent = 0; agent < kAgents; ++agent) {
        const SatState& s = states[agent];
        // Flat row of this agent in the output. Game position 2 and agent 1 give row 2 * 2 + 1 =
        // 5, whose vector fills elements 15 to 17.
        const std::size_t row = g * kAgents + agent;
        for (int k = 0; k < 3; ++k) {
          r.data()[row * 3 + k] = s.r_j2000[k];
          v.data()[row * 3 + k] = s.v_j2000[k];
        }
        dv_remain.data()[row] = s.dv_remain;
        is_alive.data()[row] = s.is_alive;
      }
    }
    // The keys equal the argument names of set_states(), and both methods size arrays through
    // state_shape(), so the dict can be passed back as keyword arguments with the same index.
    nb::dict result;
    result["r_j2000"] = r.release();
    result["v_j2000"] = v.release();
    result["dv_remain"] = dv_remain.release();
    result["is_alive"] = is_alive.release();
    return nb::typed<nb::dict, nb::str, nb::ndarray<nb::numpy>>(result);
  }

  void set_states(const In<double>& r, const In<double>& v, const In<double>& dv_remain,
                  const In<bool>& is_alive, std::optional<std::size_t> index) {
    std::lock_guard<std::mutex> lock(mutex);
    // A bad index is reported here, ahead of any complaint about shapes.
    const std::vector<std::size_t> games = selected(index);
    // With an index there is no N in the expected shape, so the symbolic text is left empty and
    // the message shows only the concrete one.
    const auto symbolic = [&index](const char* all_games) {
      return std::string(index ? "" : all_games);
    };
    // All four shapes are checked before the loop, so a mismatch in the last array cannot leave
    // the first games already overwritten.
    require_shape("r_j2000", r, state_shape(index, {kAgents, 3}), symbolic("(N, 2, 3)"));
    require_shape("v_j2000", v, state_shape(index, {kAgents, 3}), symbolic("(N, 2, 3)"));
    require_shape("dv_remain", dv_remain, state_shape(index, {kAgents}), symbolic("(N, 2)"));
    require_shape("is_alive", is_alive, state_shape(index, {kAgents}), symbolic("(N, 2)"));
    for (std::size_t g = 0; g < games.size(); ++g) {
      std::array<SatState, kAgents> states;
      for (std::size_t agent = 0; agent < kAgents; ++agent) {
        const std::size_t row = g * kAgents + agent;
        const double* position = r.data() + row * 3;
        const double* velocity = v.data() + row * 3;
        states[agent].r_j2000 = Vector3(position[0], position[1], position[2]);
        states[agent].v_j2000 = Vector3(velocity[0], velocity[1], velocity[2]);
        states[agent].dv_remain = dv_remain.data()[row];
        states[agent].is_alive = is_alive.data()[row];
      }
      // Both agents of a game are gathered first and handed over in one call.
      batch.setStates(games[g], states);
    }
  }

private:
  std::vector<std::size_t> observation_shape() const {
    return {num_envs(), kAgents, static_cast<std::size_t>(batch.observationSize())};
  }

  // `per_game` is taken by value, so the insert changes a local copy. For {2, 3} and four games
  // the result is {4, 2, 3} without an index and {2, 3} with one.
  std::vector<std::size_t> state_shape(std::optional<std::size_t> index,
                                       std::vector<std::size_t> per_game) const {
    if (!index) per_game.insert(per_game.begin(), num_envs());
    return per_game;
  }

  // The games a state call addresses: all of them, or the one `index` (checked here, before
  // anything changes).
  std::vector<std::size_t> selected(std::optional<std::size_t> index) const {
    if (index) {
      // Called only for its range check; the states it returns are not used.
      batch.states(*index);  // throws std::out_of_range for a bad index
      return {*index};
    }
    std::vector<std::size_t> all(num_envs());
    for (std::size_t g = 0; g < all.size(); ++g) all[g] = g;
    return all;
  }

  // Not owned. The keep_alive in the module definition holds the Python settings object for as
  // long as the batch exists.
  ZEBSettings* settings;
  GameBatch batch;
  // A mutex can be neither copied nor moved, so neither can this class; nanobind constructs it in
  // place.
  std::mutex mutex;
};

}  // namespace
}  // namespace zeb

NB_MODULE(_batch, m) {
  // The settings class is registered by _zeb_py; importing it here lets the constructor's
  // signature name it.
  nb::module_::import_("_zeb_py");
  using zeb::BatchBinding;
  // The two constructors are told apart by their second argument, an integer number of games or a
  // bytes snapshot. In both, keep_alive<1, 2> ties the settings object to the new batch, which
  // stores only its address.
  nb::class_<BatchBinding>(m, "GameBatch")
      .def(nb::init<zeb::ZEBSettings&, std::size_t, std::int32_t, int, bool, double, bool,
                    double, const std::string&>(),
           "settings"_a, "num_envs"_a, "seed"_a, "num_threads"_a, "zero_sum"_a = false,
           "shaping_distance_limit"_a = std::numeric_limits<double>::infinity(),
           "charge_fuel_out"_a = false, "fuel_share_weight"_a = 0.0, "observation"_a = "game",
           nb::keep_alive<1, 2>(),
           "observation names the kind of every observation array (zeb.core.native._game.OBSERVATION_SIZES); "
           "raises ValueError for another name.")
      .def(nb::init<zeb::ZEBSettings&, const nb::bytes&, int, const std::string&>(),
           "settings"_a, "state"_a, "num_threads"_a, "observation"_a = "game",
           nb::keep_alive<1, 2>())
      .def_prop_ro("num_envs", &BatchBinding::num_envs)
      .def_prop_ro("num_threads", &BatchBinding::num_threads)
      .def_prop_ro("seed", &BatchBinding::seed)
      .def("times", &BatchBinding::times)
      .def("autoreset_pending", &BatchBinding::autoreset_pending)
      .def("get_state", &BatchBinding::get_state)
      .def("set_state", &BatchBinding::set_state, "state"_a)
      .def("reset", &BatchBinding::reset)
      .def("step", &BatchBinding::step, "actions"_a)
      .def("play", &BatchBinding::play, "actions"_a,
           "step, also returning each game's outcome code (int8; 0 while its episode runs "
           "on), distance (km), fuel left (N, 2) and clock: for a game that starts a new "
           "episode in this step, that episode's first values.")
      .def("status", &BatchBinding::status,
           "(distances (N,), fuel_left (N, 2), times (N,)) of every game now.")
      .def("reset_ended", &BatchBinding::reset_ended)
      .def("reset_games", &BatchBinding::reset_games, "mask"_a)
      .def("observe", &BatchBinding::observe)
      .def("get_states", &BatchBinding::get_states, "index"_a = nb::none())
      .def("set_states", &BatchBinding::set_states, "r_j2000"_a, "v_j2000"_a, "dv_remain"_a,
           "is_alive"_a, "index"_a = nb::none());
}
