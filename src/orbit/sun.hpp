#pragma once
// The Sun's geocentric position from low-accuracy solar coordinates (mean obliquity,
// no nutation or aberration, ecliptic latitude 0, no time-scale conversion).
#include <cstdint>

#include "orbit/constants.hpp"

namespace zeb {

// Julian date of simulated time t (s) after the epoch epoch_ms (ms since 1970-01-01T00:00:00).
// Whole seconds only: t and the epoch are truncated toward zero.
double julianDate(double t, std::int64_t epoch_ms);

// Writes the Sun's position (km) in the inertial frame for the Julian date jd.
void sunPosition(double jd, Vector3& s);

}  // namespace zeb
