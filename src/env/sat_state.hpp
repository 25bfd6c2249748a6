#pragma once
// One satellite: inertial state (km, km/s), delta-v budget left (km/s) and alive flag.
#include <string>

#include "orbit/constants.hpp"

namespace zeb {

struct SatState {
  Vector3 r_j2000 = Vector3::Zero();
  Vector3 v_j2000 = Vector3::Zero();
  double dv_remain = 0.0;
  bool is_alive = false;
};

// Two lines: "[SatState]\n" and the fields, numbers fixed with 4 decimals, vector
// components left-padded to the widest of the three.
std::string toText(const SatState& state);

}  // namespace zeb
