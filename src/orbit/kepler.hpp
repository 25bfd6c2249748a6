#pragma once
// Two-body propagation with universal variables: one path for elliptic, parabolic and
// hyperbolic orbits and for negative time spans.
#include "orbit/constants.hpp"

namespace zeb {

// Stumpff functions C(z) and S(z). Near z = 0 (|z| < 1e-9) they take their Taylor series,
// where the closed forms would lose their precision; NaN gives the limits 1/2 and 1/6.
double stumpffC(double z);
double stumpffS(double z);

// Solves the universal Kepler equation for chi (km^(1/2)).
//   dt: time span (s); r0: start distance (km); vr0: start radial velocity (km/s);
//   alpha: 2/r0 - v0^2/mu (1/km), positive for ellipses, negative for hyperbolas.
// Newton iteration from chi = sqrt(mu)*|alpha|*dt, stopping when the step is <= 1e-8;
// throws std::runtime_error when 1000 updates do not get there. A hyperbolic span long enough
// for that start to overflow starts instead from a logarithmic estimate of the anomaly.
double solveKeplerUniversal(double dt, double r0, double vr0, double alpha);

// Writes the state after dt into r and v, which must not alias r0 or v0.
// On a solver failure the exception passes through and neither output is written.
void propagateKepler(const Vector3& r0, const Vector3& v0, double dt, Vector3& r, Vector3& v);

}  // namespace zeb
