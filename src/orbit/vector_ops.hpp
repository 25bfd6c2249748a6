#pragma once
// Dot products and lengths summed left to right, ((x + y) + z), so that results do not
// depend on how Eigen vectorises a reduction.
#include <cmath>

#include "orbit/constants.hpp"

namespace zeb {

inline double dot3(const Vector3& a, const Vector3& b) {
  return (a.x() * b.x() + a.y() * b.y()) + a.z() * b.z();
}

inline double norm3(const Vector3& a) { return std::sqrt(dot3(a, a)); }

// m * x, each component the left-to-right dot product of a row of m with x.
inline Vector3 mul3(const Matrix3& m, const Vector3& x) {
  return Vector3(dot3(m.row(0).transpose(), x), dot3(m.row(1).transpose(), x),
                 dot3(m.row(2).transpose(), x));
}

}  // namespace zeb
