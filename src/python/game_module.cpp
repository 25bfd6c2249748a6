// zeb.core.native._game: the single game of the zeb package, a _zeb_py.ZEBInterface that can
// also be saved and restored (and therefore pickled and copied) bit for bit, and stepped under
// the training rules with everything a training loop reads returned by one call.
// zeb/core/game.py uses it.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "env/observation.hpp"
#include "env/step_report.hpp"
#include "env/training_rules.hpp"
#include "owned_array.hpp"
#include "python_interface.hpp"
#include "settings/settings.hpp"
#include "vector_argument.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace zeb {
namespace {

constexpr int kAgents = ZEBEnvironment::num_agents;
// The length of the shortest row play_side() accepts, and the number of leading values shared by
// the other kinds.
constexpr int kGameObs = observationSize(ObservationKind::game);

using RowArray = nb::ndarray<nb::numpy, double, nb::ndim<1>>;
using ScaledRowArray = nb::ndarray<nb::numpy, float, nb::ndim<1>>;
using ObservationsArray = nb::ndarray<nb::numpy, double, nb::ndim<2>>;
using Divisor = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
// distance, (fuel_left evader, pursuer), captured, time
using StatusTuple = nb::typed<nb::tuple, double, nb::typed<nb::tuple, double, double>, bool,
                              double>;

// Fuel is listed evader first through the named indices, so the Python order does not depend on
// how the game numbers its agents.
nb::tuple status_tuple(const GameStatus& status) {
  return nb::make_tuple(status.distance,
                        nb::make_tuple(status.fuel_left[ZEBEnvironment::evader_index],
                                       status.fuel_left[ZEBEnvironment::pursuer_index]),
                        status.captured, status.time);
}

// The source rows live in a report or a buffer on the caller's stack, so Python needs memory of
// its own. The new block is moved into hand_to_python() together with its one-dimensional shape.
RowArray row_copy(const double* row, int size) {
  auto values = std::make_unique<double[]>(size);
  std::copy(row, row + size, values.get());
  const std::size_t shape[] = {static_cast<std::size_t>(size)};
  return hand_to_python<RowArray>(std::move(values), 1, shape);
}

// float32(raw / divisor), element by element, as NumPy's (raw / divisor).astype(np.float32).
ScaledRowArray scaled_row(const double* row, int size, const Divisor& divisor) {
  // The divisor must hold at least `size` values, since its length is not looked at here;
  // play_side() checks it before the step.
  auto values = std::make_unique<float[]>(size);
  const double* by = divisor.data();
  // The quotient is computed in double and narrowed once. Narrowing the operands first would round
  // more than once and could differ from NumPy in the last bit.
  for (int k = 0; k < size; ++k) values[k] = static_cast<float>(row[k] / by[k]);
  const std::size_t shape[] = {static_cast<std::size_t>(size)};
  return hand_to_python<ScaledRowArray>(std::move(values), 1, shape);
}

// Both agents' rows of `size` values, as a new (2, size) array.
ObservationsArray observations_copy(const double* rows, int size) {
  // The two rows lie end to end with no padding, `size` values apart. At size 12, 24 values are
  // copied and agent 1 starts at element 12.
  auto values = std::make_unique<double[]>(kAgents * size);
  std::copy(rows, rows + kAgents * size, values.get());
  const std::size_t shape[] = {kAgents, static_cast<std::size_t>(size)};
  return hand_to_python<ObservationsArray>(std::move(values), 2, shape);
}

// Adds snapshots and one-call steps under training rules to the base interface, whose settings and
// environment it uses. The environment pointer is null until a game has been built. The rules and
// observation kind are kept here beside the game, so restoring a snapshot into a live object
// leaves them as they were.
class GameInterface : public ZEBPythonInterface {
public:
  // Settings, then whether a game has been built, then the game.
  nb::bytes get_state() const {
    SnapshotWriter out(SnapshotKind::game);
    putSettings(out, *settings);
    // This flag tells set_state() whether game data follows. Without it, a snapshot of settings
    // alone could not be told from one cut short.
    out.put(environment != nullptr);
    if (environment) environment->save(out);
    const std::string snapshot = out.finish();
    return nb::bytes(snapshot.data(), snapshot.size());
  }

  // Everything is read and checked before anything changes. With `require_game`, a snapshot
  // taken before init() is refused.
  void set_state(const nb::bytes& state, bool require_game) {
    SnapshotReader in(state.c_str(), state.size(), SnapshotKind::game);
    // Only collected at this point; the live settings stay unchanged until the whole snapshot has
    // been read.
    const SettingTexts restored_settings = getSettings(in);
    bool built;
    in.get(built);
    // Tested before any game is built, so a refusal costs nothing and leaves the current game in
    // place.
    if (require_game && !built)
      throw std::invalid_argument("snapshot: it holds settings but no game: init() had not run");
    // The restored game is held here, apart from the live one. If reading it or finish() throws,
    // this pointer frees it and the object keeps its old game.
    std::unique_ptr<ZEBEnvironment> restored;
    if (built) restored = std::make_unique<ZEBEnvironment>(settings.get(), in);
    in.finish();
    // The settings are written before the game is replaced. The pointer move after it cannot
    // throw, so nothing can fail between the replacement and the return.
    applySettings(restored_settings, *settings);
    // For a snapshot without a game this stores null, which drops any game the object had and
    // returns it to its state before init().
    environment = std::move(restored);
  }

  void set_rules(bool zero_sum, double shaping_distance_limit, bool charge_fuel_out,
                 double fuel_share_weight) {
    // Nothing derived from the rules is cached: terms() combines them with the game's settings at
    // each step, so a change made in mid-episode counts from the next play() or play_side().
    rules = TrainingRules{zero_sum, shaping_distance_limit, charge_fuel_out, fuel_share_weight};
  }

  // The assignment happens only after the name has been recognised, so an unknown name leaves the
  // current kind in force.
  void set_observation(const std::string& name) { kind = observationKind(name); }

  ObservationsArray observe() {
    const ZEBEnvironment& game = environment_for("observe()");
    // Sized for the largest kind so that one stack buffer serves them all. The rows are packed at
    // the current kind's size, and only those leading values are copied out; the rest of the
    // buffer is never read.
    std::array<double, kAgents * kMaxObservationSize> rows;
    game.writeObservations(rows.data(), kind);
    return observations_copy(rows.data(), observationSize(kind));
  }

  nb::tuple play(const InputArray& actions) {
    ZEBEnvironment& game = environment_for("play()");
    const std::array<Vector3, kAgents> pair = agent_actions(actions);
    // The check stands before playReported() because that call moves the game. A NaN or infinite
    // component is thus refused while the state is still intact.
    ZEBEnvironment::requireFiniteActions(pair.data(), kAgents);
    const StepReport report = playReported(game, pair, terms(game), kind);
    // Values for both agents are given evader first. The outcome is cast to a plain int, so Python
    // needs no registered enum type to receive it.
    return nb::make_tuple(
        observations_copy(report.observations.data(), observationSize(kind)),
        nb::make_tuple(report.rewards[ZEBEnvironment::evader_index],
                       report.rewards[ZEBEnvironment::pursuer_index]),
        report.terminated, report.truncated, static_cast<int>(report.outcome),
        report.status.distance,
        nb::make_tuple(report.status.fuel_left[ZEBEnvironment::evader_index],
                       report.status.fuel_left[ZEBEnvironment::pursuer_index]),
        report.status.captured, report.status.time);
  }

  // One step seen from one agent. Each argument is checked before playReported(), so a call that
  // raises for a bad argument leaves the game where it was. Only the learner's action is scaled,
  // and only its observation can be divided and narrowed to float32.
  nb::tuple play_side(int side, nb::handle action, double action_factor,
                      nb::handle opponent_action, const std::optional<Divisor>& divisor,
                      std::optional<int> learner_values, int opponent_values) {
    ZEBEnvironment& game = environment_for("play_side()");
    // `side` is used below as an index into the action pair, the rewards and the rows, so any
    // value but 0 or 1 has to stop here.
    if (side != ZEBEnvironment::evader_index && side != ZEBEnvironment::pursuer_index)
      throw std::invalid_argument("side must be 0 (evader) or 1 (pursuer), got " +
                                  std::to_string(side));
    const int size = observationSize(kind);
    // Each side reads the first values of its row: the game's 12 lead every kind.
    const int learner_size = learner_values.value_or(size);
    // Each count is paired with its argument name so that one loop can check both and name the
    // wrong one in its message.
    const std::array<std::pair<const char*, int>, 2> counts{
        {{"learner_values", learner_size}, {"opponent_values", opponent_values}}};
    // Besides fixing the permitted lengths, this bounds the copies made after the step. A count
    // above `size` would run from the evader's row into the pursuer's, or past the pursuer's row
    // altogether.
    for (const auto& [name, values] : counts)
      if (values != kGameObs && values != size)
        throw std::invalid_argument(std::string(name) + " must be " + std::to_string(kGameObs) +
                                    " or " + std::to_string(size) + ", got " +
                                    std::to_string(values));
    // The divisor must match the values returned, not the whole row: with learner_values 12 it has
    // 12 elements even when the kind is longer. Its type already guarantees one dimension.
    if (divisor && divisor->shape(0) != static_cast<std::size_t>(learner_size))
      throw std::invalid_argument("divisor must have shape (" + std::to_string(learner_size) +
                                  ",), got (" + std::to_string(divisor->shape(0)) + ",)");
    // Maps 0 to 1 and 1 to 0.
    const int other = 1 - side;
    const std::array<double, 3> own = vector_argument(action, "action");
    const std::array<double, 3> opponent = vector_argument(opponent_action, "opponent_action");
    std::array<Vector3, kAgents> pair;
    // The learner's values are fractions of action_factor: 0.5 with a factor of 0.02 commands 0.01
    // km/s on that axis. The opponent's values are taken as they come.
    pair[side] = Vector3(own[0] * action_factor, own[1] * action_factor, own[2] * action_factor);
    pair[other] = Vector3(opponent[0], opponent[1], opponent[2]);
    // Run on the scaled pair rather than on the inputs, so a product that overflows to infinity,
    // such as 1e200 times 1e200, is caught as well.
    ZEBEnvironment::requireFiniteActions(pair.data(), kAgents);
    const StepReport report = playReported(game, pair, terms(game), kind);
    // Rows are spaced by the kind's full size, even when fewer values are returned. Using
    // learner_size as the step would put the pursuer's start inside the evader's row.
    const double* learner_row = report.observations.data() + side * size;
    // The two helpers return different array types, so each result is cast to nb::object to give
    // the conditional a single type.
    nb::object learner = divisor ? nb::cast(scaled_row(learner_row, learner_size, *divisor))
                                 : nb::cast(row_copy(learner_row, learner_size));
    const double* opponent_row = report.observations.data() + other * size;
    // Reward and fuel here are the learner's. The opponent's reward comes at the very end of the
    // tuple, and its fuel is not returned.
    return nb::make_tuple(learner, row_copy(opponent_row, opponent_values),
                          report.rewards[side], report.terminated, report.truncated,
                          static_cast<int>(report.outcome), report.status.distance,
                          report.status.fuel_left[side], report.status.captured,
                          report.status.time, report.rewards[other]);
  }

  StatusTuple status() { return StatusTuple(status_tuple(statusOf(environment_for("status()")))); }

private:
  // The rules with the settings the game was built with (or restored with), so that a
  // settings store changed since then never scores a game it does not describe.
  RuleTerms terms(const ZEBEnvironment& game) const {
    return ruleTerms(rules, game.getParameters());
  }

  // Default values apply until set_rules() is called.
  TrainingRules rules;
  ObservationKind kind = ObservationKind::game;
};

using SettingKeys = nb::typed<nb::list, nb::typed<nb::tuple, nb::str, nb::str>>;

SettingKeys setting_keys() {
  SettingKeys keys;
  // The list is built anew on each call, so a caller may change it without affecting later calls.
  for (const RegisteredSetting& setting : registeredSettings())
    keys.append(nb::make_tuple(setting.key,
                               setting.kind == SettingKind::integer ? "int" : "float"));
  return keys;
}

}  // namespace
}  // namespace zeb

NB_MODULE(_game, m) {
  nb::module_::import_("_zeb_py");  // registers the base class
  using zeb::GameInterface;
  // PyTuple_New returns a new reference, which steal takes over without raising the count. The
  // tuple is filled in place before anyone else can see it.
  nb::tuple outcomes = nb::steal<nb::tuple>(PyTuple_New(zeb::kOutcomeNames.size()));
  for (std::size_t i = 0; i < zeb::kOutcomeNames.size(); ++i)
    PyTuple_SET_ITEM(outcomes.ptr(), i, nb::str(zeb::kOutcomeNames[i]).release().ptr());
  // Positions start at 0 while outcome code 0 means the episode is still running, so code c is
  // named by OUTCOMES[c - 1].
  m.attr("OUTCOMES") = outcomes;
  // Names and sizes are parallel tables indexed by the same kind code, so both must list the kinds
  // in the same order.
  nb::dict observations;
  for (std::size_t code = 0; code < zeb::kObservationNames.size(); ++code)
    observations[zeb::kObservationNames[code]] = zeb::kObservationSizes[code];
  m.attr("OBSERVATION_SIZES") = observations;
  m.def("setting_keys", &zeb::setting_keys,
        "The registered setting keys with their kinds, [(key, \"int\" | \"float\"), ...], in "
        "registration order.");
  // Naming the base class here requires it to be registered already, which is why the import of
  // _zeb_py stands at the top of the module.
  nb::class_<GameInterface, zeb::ZEBPythonInterface>(
      m, "GameInterface",
      "A ZEBInterface whose settings and game can be saved as bytes and restored exactly, and "
      "that steps under training rules in one call.")
      .def(nb::init<>())
      .def("get_state", &GameInterface::get_state,
           "The snapshot: the settings and, once init() has run, the game with its random "
           "engine.")
      .def("set_state", &GameInterface::set_state, "state"_a, nb::kw_only(),
           "require_game"_a = false,
           "Restore a snapshot of get_state(); raises ValueError, changing nothing, for bytes "
           "that are not an intact snapshot of a single game this zeb can read, or, with "
           "require_game, for a snapshot taken before init().")
      .def("set_rules", &GameInterface::set_rules, "zero_sum"_a, "shaping_distance_limit"_a,
           "charge_fuel_out"_a, "fuel_share_weight"_a = 0.0,
           "The training rules that play() and play_side() score steps by (the game's own "
           "until set). The other terms are those of the settings the game was built or "
           "restored with. The rules are not part of the snapshot.")
      .def("set_observation", &GameInterface::set_observation, "observation"_a,
           "The kind of observation (a key of OBSERVATION_SIZES) that observe(), play() and "
           "play_side() return (\"game\" until set); raises ValueError for another name. Not "
           "part of the snapshot.")
      .def("observe", &GameInterface::observe,
           "Both agents' raw observations of the kind set, (2, K), K = OBSERVATION_SIZES[kind].")
      .def("play", &GameInterface::play, "actions"_a,
           "Act with raw delta-v (2, 3) and step: (observations (2, K), (evader_reward, "
           "pursuer_reward), terminated, truncated, outcome, distance, (fuel_evader, "
           "fuel_pursuer), captured, time). outcome is 0 while the episode runs on, else 1 + "
           "the index of its name in OUTCOMES.")
      .def("play_side", &GameInterface::play_side, "side"_a, "action"_a, "action_factor"_a,
           "opponent_action"_a, "divisor"_a = nb::none(), "learner_values"_a = nb::none(),
           "opponent_values"_a = zeb::observationSize(zeb::ObservationKind::game),
           "One step of the learner at index side (0 evader, 1 pursuer), commanding action "
           "(3 values) times action_factor km/s, against the opponent's raw opponent_action "
           "(3 values, km/s): (learner_observation, opponent_raw_observation, learner_reward, "
           "terminated, truncated, outcome, distance, learner_fuel_left, captured, time, "
           "opponent_reward). The "
           "learner's observation is the first learner_values of its row of the kind set (all "
           "of them by default): float32(raw / divisor) with a divisor of that length, else "
           "raw; the opponent's the first opponent_values (the game's 12 by default). Each "
           "count is 12 or the kind's size. Raises ValueError, before anything moves, for "
           "another number of values, count or divisor shape.")
      .def("status", &GameInterface::status,
           "(distance, (fuel_evader, fuel_pursuer), captured, time) of the game now, as play() "
           "reports them.")
      .def("__getstate__", &GameInterface::get_state)
      .def("__setstate__", [](GameInterface& self, const nb::bytes& state) {
        // When unpickling, nanobind passes storage in which no C++ object has been constructed, so
        // one must be built in place before set_state() can use its members. The rules and
        // observation kind start at their defaults, and the caller has to set them again if others
        // were in use.
        new (&self) GameInterface();
        try {
          // A game pickled before init() is valid, so a snapshot with settings only is accepted
          // here.
          self.set_state(state, false);
        } catch (...) {
          // nanobind counts the object as constructed only once __setstate__ returns normally and
          // would not destroy it after a throw. The destructor is therefore called by hand before
          // the exception goes on to Python.
          self.~GameInterface();
          throw;
        }
      });
}
