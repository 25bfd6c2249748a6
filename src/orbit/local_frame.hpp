#pragma once
// The local orbital frame of a reference satellite (r, v), inertial components:
//   R = unit(r), W = unit(r x v), S = W x R   (radial, along-track, cross-track).
// unit(x) leaves a zero vector zero. The frame turns with omega = (r x v) / |r|^2.
// Relative states (rho, rho_dot) are local components of the offset and its rate as seen
// in the rotating frame.
#include "orbit/constants.hpp"

namespace zeb {

// Rows R, S, W: takes inertial components to local ones.
Matrix3 inertialToLocalMatrix(const Vector3& r, const Vector3& v);
// Columns R, S, W: takes local components to inertial ones.
Matrix3 localToInertialMatrix(const Vector3& r, const Vector3& v);

// Reference (r, v), other satellite (r_other, v_other) -> relative state (rho, rho_dot).
void inertialToRelative(const Vector3& r, const Vector3& v, const Vector3& r_other,
                        const Vector3& v_other, Vector3& rho, Vector3& rho_dot);
// Reference (r, v), relative state (rho, rho_dot) -> inertial state (r_other, v_other).
void relativeToInertial(const Vector3& r, const Vector3& v, const Vector3& rho,
                        const Vector3& rho_dot, Vector3& r_other, Vector3& v_other);

}  // namespace zeb
