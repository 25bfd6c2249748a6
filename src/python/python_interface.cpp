/*
 * Passes calls from Python to the current environment and turns its answers into NumPy arrays or a
 * dict. Calls that need a game fetch it through environment_for(), which throws until init() has
 * installed one, so init() must come first. Action arrays pass the memory and shape checks before
 * rows_of() reads them, while rewards and observations are copied into fresh buffers whose
 * ownership goes to Python.
 */
#include "python_interface.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "owned_array.hpp"

namespace zeb {

namespace {

// The number of extents must equal the ndim given to hand_to_python(): 1 for rewards, 2 for
// observations.
constexpr std::size_t kRewardShape[] = {ZEBEnvironment::num_agents};
constexpr std::size_t kObservationShape[] = {ZEBEnvironment::num_agents,
                                             ZEBEnvironment::obs_size};

// Refuses arrays that do not live in host memory: their elements cannot be read here.
void require_host_memory(const InputArray& array) {
  if (array.device_type() != nb::device::cpu::value)
    throw nb::type_error("zeb: actions array must be in host (CPU) memory");
}

// Row i of a 2-D array becomes entry i, read through the array's strides.
std::vector<Vector3> rows_of(const InputArray& array) {
  // Strides count elements, not bytes, and are signed because a reversed view has negative ones. A
  // Fortran-ordered (2, 3) array has row_stride 1 and column_stride 2, so row 1 is read from
  // data[1], data[3] and data[5]. Callers must have checked for two dimensions and three columns,
  // since nothing here does.
  const double* data = array.data();
  const std::int64_t row_stride = array.stride(0);
  const std::int64_t column_stride = array.stride(1);
  std::vector<Vector3> rows;
  rows.reserve(array.shape(0));
  for (std::size_t i = 0; i < array.shape(0); ++i) {
    const double* row = data + static_cast<std::int64_t>(i) * row_stride;
    rows.emplace_back(row[0], row[column_stride], row[2 * column_stride]);
  }
  return rows;
}

}  // namespace

ZEBPythonInterface::ZEBPythonInterface() : settings(std::make_unique<ZEBSettings>()) {}

// The reference is good until the next successful init(), which destroys the environment it refers
// to.
ZEBEnvironment& ZEBPythonInterface::environment_for(const char* member) {
  if (!environment)
    throw std::runtime_error(std::string(member) + " called before init()");
  return *environment;
}

void ZEBPythonInterface::init() {
  // Built first, installed only on success: a failing init() keeps the previous game.
  auto built = std::make_unique<ZEBEnvironment>(settings.get());
  environment = std::move(built);
}

void ZEBPythonInterface::reset() { environment_for("reset()").reset(); }

double ZEBPythonInterface::get_current_time() {
  return environment_for("get_current_time()").getCurrentTime();
}

nb::typed<nb::dict, nb::str, SatState> ZEBPythonInterface::get_sat_states() {
  const ZEBEnvironment& env = environment_for("get_sat_states()");
  const SatStateMap states = env.getSatStates();
  nb::dict result;
  // A Python dict keeps insertion order, so walking the agent names rather than the map fixes the
  // key order. A name missing from the map makes at() throw.
  for (const std::string& name : env.getAgentNames())
    result[nb::str(name.c_str(), name.size())] = nb::cast(states.at(name));
  return result;
}

void ZEBPythonInterface::reset_with_states(const SatStateMap& states) {
  environment_for("reset_with_states()").resetWithStates(states);
}

std::array<Vector3, ZEBEnvironment::num_agents> ZEBPythonInterface::agent_actions(
    const InputArray& actions) {
  require_host_memory(actions);
  // The test of ndim() comes first because a 1-D array has no shape(1). The row count is left to
  // the size test below, so a (2, 2) array raises RuntimeError but a (3, 3) one ValueError.
  if (actions.ndim() != 2 || actions.shape(1) != 3)
    throw std::runtime_error("Expected actions array with shape (num_agents, 3).");
  const std::vector<Vector3> agents_actions = rows_of(actions);
  if (agents_actions.size() != static_cast<std::size_t>(ZEBEnvironment::num_agents))
    throw std::invalid_argument("agents_actions.size() != num_agents");
  return {agents_actions[ZEBEnvironment::evader_index],
          agents_actions[ZEBEnvironment::pursuer_index]};
}

void ZEBPythonInterface::act(const InputArray& actions) {
  ZEBEnvironment& env = environment_for("act()");
  // Conversion finishes before the step, so an array refused here leaves the game as it was.
  const std::array<Vector3, ZEBEnvironment::num_agents> pair = agent_actions(actions);
  env.act({pair[ZEBEnvironment::evader_index], pair[ZEBEnvironment::pursuer_index]});
  env.updateStatus();
}

RewardArray ZEBPythonInterface::get_rewards(const InputArray& actions) {
  const ZEBEnvironment& env = environment_for("get_rewards()");
  require_host_memory(actions);
  if (actions.ndim() != 2) throw std::runtime_error("Expected a numpy array with two dimensions.");
  // Unlike act(), a wrong row count is a RuntimeError here too.
  if (actions.shape(0) != static_cast<std::size_t>(ZEBEnvironment::num_agents) ||
      actions.shape(1) != 3)
    throw std::runtime_error("Expected actions array with shape (num_agents, 3).");
  const std::vector<double> rewards = env.getRewards(rows_of(actions));
  auto values = std::make_unique<double[]>(ZEBEnvironment::num_agents);
  std::copy(rewards.begin(), rewards.begin() + ZEBEnvironment::num_agents, values.get());
  return hand_to_python<RewardArray>(std::move(values), 1, kRewardShape);
}

ObservationArray ZEBPythonInterface::get_observations() {
  const ZEBEnvironment& env = environment_for("get_observations()");
  std::vector<Eigen::VectorXd> observations;
  env.getObservations(observations);
  if (observations.size() != static_cast<std::size_t>(ZEBEnvironment::num_agents))
    throw std::runtime_error(
        "getObservations() returns wrong number of agent observations. Expected " +
        std::to_string(ZEBEnvironment::num_agents) + " but got " +
        std::to_string(observations.size()));
  // One row-major block: with 12 values per agent, agent 1 fills elements 12 to 23. If a size
  // check in the loop throws, unique_ptr frees the block, as Python takes it over only at the end.
  auto values = std::make_unique<double[]>(ZEBEnvironment::num_agents * ZEBEnvironment::obs_size);
  for (std::size_t agent = 0; agent < observations.size(); ++agent) {
    const Eigen::VectorXd& observation = observations[agent];
    if (observation.size() != ZEBEnvironment::obs_size)
      throw std::runtime_error("getObservations() returns wrong observation size. Expected " +
                               std::to_string(ZEBEnvironment::obs_size) + " but got " +
                               std::to_string(observation.size()));
    std::copy(observation.data(), observation.data() + ZEBEnvironment::obs_size,
              values.get() + agent * ZEBEnvironment::obs_size);
  }
  return hand_to_python<ObservationArray>(std::move(values), 2, kObservationShape);
}

bool ZEBPythonInterface::is_terminal() { return environment_for("is_terminal()").isTerminal(); }

bool ZEBPythonInterface::is_truncated() {
  return environment_for("is_truncated()").isTruncated();
}

bool ZEBPythonInterface::is_captured() { return environment_for("is_captured()").isCaptured(); }

}  // namespace zeb
