/*
 * Converts orbital elements to position and velocity by building both in the orbit's own plane,
 * with x toward perigee, and turning them with one shared rotation matrix.
 */
#include "orbit/elements.hpp"

#include <Eigen/Geometry>
#include <cmath>

#include "orbit/vector_ops.hpp"

namespace zeb {

void elementsToState(const OrbitalElements& elements, Vector3& r, Vector3& v) {
  const double h = std::sqrt((1.0 - elements.ecc * elements.ecc) * (elements.sma * kMuEarth));
  // This is the orbit equation, with h * h / mu as the semi-latus rectum: sma 10000, ecc 0.1 and
  // TA 0 give 9900 / 1.1 = 9000 km, the perigee distance.
  const double radius = (h * h / kMuEarth) / (1.0 + elements.ecc * std::cos(elements.TA));
  const Vector3 r_perifocal(radius * std::cos(elements.TA), radius * std::sin(elements.TA), 0.0);
  const Vector3 v_perifocal((kMuEarth / h) * -std::sin(elements.TA),
                            (kMuEarth / h) * (elements.ecc + std::cos(elements.TA)), 0.0);
  // Three axis-angle rotations composed as quaternions, left to right.
  const Eigen::Quaterniond rotation = Eigen::AngleAxisd(elements.RA, Vector3::UnitZ()) *
                                      Eigen::AngleAxisd(elements.incl, Vector3::UnitX()) *
                                      Eigen::AngleAxisd(elements.w, Vector3::UnitZ());
  const Matrix3 q = rotation.toRotationMatrix();
  r = mul3(q, r_perifocal);
  v = mul3(q, v_perifocal);
}

}  // namespace zeb
