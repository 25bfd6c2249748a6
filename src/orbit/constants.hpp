#pragma once
// Units used throughout the orbital routines and the game:
//   positions km, velocities km/s, time s, angles rad, universal anomaly km^(1/2).
// Frame: one geocentric inertial frame (J2000): x toward the equinox, z toward the north pole.
// Vectors are Eigen::Vector3d (x, y, z).
#include <Eigen/Core>
#include <Eigen/Geometry>  // cross products and quaternions

namespace zeb {

using Vector3 = Eigen::Vector3d;
using Matrix3 = Eigen::Matrix3d;

constexpr double kMuEarth = 398600.4418;  // km^3/s^2
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

}  // namespace zeb
