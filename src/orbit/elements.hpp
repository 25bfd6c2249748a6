#pragma once
// Classical orbital elements to an inertial state (closed orbits, 0 <= ecc < 1).
#include "orbit/constants.hpp"

namespace zeb {

// Field order is the element order used everywhere: sma (km), ecc, incl, RA, w, TA (rad).
struct OrbitalElements {
  double sma = 0.0;   // semi-major axis
  double ecc = 0.0;   // eccentricity
  double incl = 0.0;  // inclination
  double RA = 0.0;    // right ascension of the ascending node
  double w = 0.0;     // argument of perigee
  double TA = 0.0;    // true anomaly
};

// Perifocal state rotated by Q = Rz(RA) * Rx(incl) * Rz(w). No input is checked:
// sma <= 0 or ecc > 1 give NaN, ecc == 1 a zero position and a non-finite velocity.
void elementsToState(const OrbitalElements& elements, Vector3& r, Vector3& v);

}  // namespace zeb
