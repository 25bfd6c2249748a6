#include "orbit/sun.hpp"

#include <cmath>

namespace zeb {

namespace {

constexpr double kJulianDateOfUnixEpoch = 2440587.5;
constexpr double kAstronomicalUnitKm = 149598022.98163238;
// Whole seconds below this fit 64-bit integers with room to add any epoch; larger times (and
// non-finite ones) form the date in double precision.
constexpr double kIntegerSecondsLimit = 4611686018427387904.0;  // 2^62

double toRadians(double degrees) { return degrees * kPi / 180.0; }

}  // namespace

double julianDate(double t, std::int64_t epoch_ms) {
  const double whole_seconds = std::trunc(t);
  if (!(std::fabs(whole_seconds) < kIntegerSecondsLimit))
    return whole_seconds / 86400.0 + static_cast<double>(epoch_ms / 1000) / 86400.0 +
           kJulianDateOfUnixEpoch;
  // (seconds * 1000 + epoch_ms) / 1000, truncated toward zero, without forming the product,
  // which could overflow: seconds * 1000 + epoch_ms = q * 1000 + rest with |rest| < 1000.
  std::int64_t q = static_cast<std::int64_t>(whole_seconds) + epoch_ms / 1000;
  const std::int64_t rest = epoch_ms % 1000;
  if (q > 0 && rest < 0) --q;
  if (q < 0 && rest > 0) ++q;
  return static_cast<double>(q) / 86400.0 + kJulianDateOfUnixEpoch;
}

void sunPosition(double jd, Vector3& s) {
  const double t = (jd - 2451545.0) / 36525.0;
  double mean_longitude = std::fmod(0.0003032 * t * t + (36000.76983 * t + 280.46646), 360.0);
  if (mean_longitude < 0.0) mean_longitude += 360.0;
  double mean_anomaly = std::fmod(35999.05029 * t + 357.52911 - 0.0001537 * t * t, 360.0);
  if (mean_anomaly < 0.0) mean_anomaly += 360.0;
  const double e = 0.016708634 - 4.2037e-05 * t - 1.267e-07 * t * t;
  const double m = toRadians(mean_anomaly);
  const double centre = std::sin(2.0 * m) * (0.019993 - 0.000101 * t) +
                        std::sin(m) * (1.914602 - 0.004817 * t - 1.4e-05 * t * t) +
                        std::sin(3.0 * m) * 0.000289;
  const double true_anomaly = toRadians(mean_anomaly + centre);
  const double true_longitude = toRadians(mean_longitude + centre);
  const double distance =
      (1.0 - e * e) * kAstronomicalUnitKm / (1.0 + e * std::cos(true_anomaly));
  const double obliquity = toRadians(23.439291 - 0.0130042 * t - 1.64e-07 * t * t +
                                     5.04e-07 * t * t * t);
  s = Vector3(distance * std::cos(true_longitude),
              distance * std::cos(obliquity) * std::sin(true_longitude),
              distance * std::sin(obliquity) * std::sin(true_longitude));
}

}  // namespace zeb
