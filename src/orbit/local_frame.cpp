/*
 * Converts states between the inertial frame and the rotating frame carried by a reference
 * satellite. One matrix built from the reference state serves both directions, and the two state
 * conversions remove or add the frame's turning, so with the same reference, r and v not parallel,
 * they undo each other up to rounding.
 */
#include "orbit/local_frame.hpp"

#include "orbit/vector_ops.hpp"

namespace zeb {

namespace {

Vector3 unit(const Vector3& x) {
  const double squared = dot3(x, x);
  return squared > 0.0 ? Vector3(x / std::sqrt(squared)) : x;
}

Vector3 frameRate(const Vector3& r, const Vector3& v) {
  const double r_norm = norm3(r);
  return r.cross(v) / (r_norm * r_norm);
}

}  // namespace

Matrix3 inertialToLocalMatrix(const Vector3& r, const Vector3& v) {
  const Vector3 radial = unit(r);
  const Vector3 cross_track = unit(r.cross(v));
  // This order makes the axes right-handed and points the axis along v on a circular orbit.
  const Vector3 along_track = cross_track.cross(radial);
  Matrix3 m;
  m.row(0) = radial.transpose();
  m.row(1) = along_track.transpose();
  m.row(2) = cross_track.transpose();
  return m;
}

Matrix3 localToInertialMatrix(const Vector3& r, const Vector3& v) {
  // The rows are orthonormal, so the transpose is the inverse.
  return inertialToLocalMatrix(r, v).transpose();
}

void inertialToRelative(const Vector3& r, const Vector3& v, const Vector3& r_other,
                        const Vector3& v_other, Vector3& rho, Vector3& rho_dot) {
  const Matrix3 m = inertialToLocalMatrix(r, v);
  const Vector3 dr = r_other - r;
  const Vector3 omega = frameRate(r, v);
  rho = mul3(m, dr);
  rho_dot = mul3(m, (v_other - v) - omega.cross(dr));
}

void relativeToInertial(const Vector3& r, const Vector3& v, const Vector3& rho,
                        const Vector3& rho_dot, Vector3& r_other, Vector3& v_other) {
  const Matrix3 mt = localToInertialMatrix(r, v);
  const Vector3 d = mul3(mt, rho);
  const Vector3 omega = frameRate(r, v);
  r_other = r + d;
  // The cross product takes the inertial offset d, not rho, because omega has inertial components.
  v_other = v + mul3(mt, rho_dot) + omega.cross(d);
}

}  // namespace zeb
