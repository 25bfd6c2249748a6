// The full observation worked out by hand: two satellites 10 km apart radially with the same
// inertial velocity, the relative velocity of each as seen in the other's rotating frame, the
// fuel fractions and the time left; its first 12 values are the game's, bit for bit.
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "check.hpp"
#include "env/environment.hpp"
#include "settings/settings.hpp"

namespace {

using zeb::ObservationKind;
using zeb::SatState;
using zeb::Vector3;
using zeb::ZEBEnvironment;

constexpr int kFull = zeb::observationSize(ObservationKind::full);

SatState satellite(double x, double dv_remain) {
  SatState sat;
  sat.r_j2000 = Vector3(x, 0.0, 0.0);
  sat.v_j2000 = Vector3(0.0, 7.5, 0.0);
  sat.dv_remain = dv_remain;
  sat.is_alive = true;
  return sat;
}

void theExtraValuesByHand() {
  zeb::ZEBSettings settings;
  ZEBEnvironment game(&settings);
  const double budget = game.budget(ZEBEnvironment::evader_index);  // 0.2 as a float, widened
  game.resetWithStates(
      {{"blue_sat", satellite(7000.0, 0.05)}, {"red_sat", satellite(7010.0, -0.1)}});
  std::array<double, 2 * kFull> full;
  game.writeObservations(full.data(), ObservationKind::full);
  const double* evader = full.data();
  const double* pursuer = full.data() + kFull;
  // The evader's frame turns at 7.5/7000 rad/s: the pursuer 10 km above drifts backwards.
  CHECK(evader[12] == 0.0 && evader[14] == 0.0);
  CHECK(std::fabs(evader[13] + 10.0 * 7.5 / 7000.0) < 1e-15);
  // The pursuer's frame turns at 7.5/7010 rad/s: the evader 10 km below drifts forwards.
  CHECK(pursuer[12] == 0.0 && pursuer[14] == 0.0);
  CHECK(std::fabs(pursuer[13] - 10.0 * 7.5 / 7010.0) < 1e-15);
  // Own fuel, then the opponent's; a negative budget left counts as none.
  CHECK(evader[15] == 0.05 / budget && evader[16] == 0.0);
  CHECK(pursuer[15] == 0.0 && pursuer[16] == 0.05 / budget);
  CHECK(evader[17] == 1.0 && pursuer[17] == 1.0);

  std::array<double, 2 * 12> own;
  game.writeObservations(own.data());
  CHECK(std::memcmp(own.data(), evader, 12 * sizeof(double)) == 0);
  CHECK(std::memcmp(own.data() + 12, pursuer, 12 * sizeof(double)) == 0);

  // 90 steps of 10 s: a quarter of the 3600 s is gone.
  for (int step = 0; step < 90; ++step) game.step({Vector3::Zero(), Vector3::Zero()});
  game.writeObservations(full.data(), ObservationKind::full);
  CHECK(evader[17] == 0.75 && pursuer[17] == 0.75);
  // Past the limit the time left stays 0.
  for (int step = 0; step < 300; ++step) game.step({Vector3::Zero(), Vector3::Zero()});
  game.writeObservations(full.data(), ObservationKind::full);
  CHECK(evader[17] == 0.0);
}

void kindsByName() {
  CHECK(zeb::observationKind("game") == ObservationKind::game);
  CHECK(zeb::observationKind("full") == ObservationKind::full);
  bool refused = false;
  try {
    zeb::observationKind("raw");
  } catch (const std::invalid_argument& error) {
    refused = std::strcmp(error.what(), "unknown observation 'raw' (choose from game, full)") == 0;
  }
  CHECK(refused);
}

}  // namespace

int main() {
  theExtraValuesByHand();
  kindsByName();
  return zeb_test::exitStatus();
}
