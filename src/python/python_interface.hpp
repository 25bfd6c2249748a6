#pragma once
// ZEBPythonInterface: the facade that Python sees as `ZEBInterface`. It owns one settings
// store and at most one environment, converts NumPy arrays and dicts, and forwards.
#include <array>
#include <memory>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include "checked_array.hpp"
#include "env/environment.hpp"
#include "settings/settings.hpp"

namespace zeb {

namespace nb = nanobind;

// Read-only float64 views of any memory order; other dtypes are converted by the caller.
using InputArray = CheckedArray<const double>;
using ObservationArray = nb::ndarray<nb::numpy, double, nb::shape<2, 12>>;
using RewardArray = nb::ndarray<nb::numpy, double, nb::shape<2>>;

class ZEBPythonInterface {
public:
  ZEBPythonInterface();
  ZEBPythonInterface(const ZEBPythonInterface&) = delete;
  ZEBPythonInterface& operator=(const ZEBPythonInterface&) = delete;

  ZEBSettings& get_settings() { return *settings; }
  int get_obs_size() const { return ZEBEnvironment::obs_size; }

  void init();
  void reset();
  double get_current_time();
  // Keys in agent order: "blue_sat", then "red_sat"; each value a new copy.
  nb::typed<nb::dict, nb::str, SatState> get_sat_states();
  void reset_with_states(const SatStateMap& states);

  void act(const InputArray& actions);
  ObservationArray get_observations();
  RewardArray get_rewards(const InputArray& actions);
  bool is_terminal();
  bool is_truncated();
  bool is_captured();

protected:
  // Open to subclasses in the zeb package that save, restore and step the game.
  // The current environment; raises RuntimeError naming `member` before the first init().
  ZEBEnvironment& environment_for(const char* member);
  // Both agents' actions from a (2, 3) array, checked as act() checks them (not for finite
  // values, which the environment checks).
  static std::array<Vector3, ZEBEnvironment::num_agents> agent_actions(const InputArray& actions);

  std::unique_ptr<ZEBEnvironment> environment;
  std::unique_ptr<ZEBSettings> settings;
};

}  // namespace zeb
