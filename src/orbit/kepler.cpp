#include "orbit/kepler.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "orbit/vector_ops.hpp"

namespace zeb {

namespace {

const double kSqrtMu = std::sqrt(kMuEarth);
const double kInvSqrtMu = 1.0 / kSqrtMu;
constexpr double kTolerance = 1e-8;
constexpr int kMaxIterations = 1000;
// Below this |z| the closed forms cancel catastrophically (1 - cos s and s - sin s lose about
// eps/|z| of their value), so the Taylor series is used. Its first three terms are exact to
// double precision there. A game step at the default orbit and time step has z near 5e-7,
// far above, so it keeps the closed forms and their bits.
constexpr double kSeriesLimit = 1e-9;

// Newton's step f/f' of the universal Kepler equation at chi.
double newtonStep(double chi, double dt, double r0, double alpha, double radial_term) {
  const double chi2 = chi * chi;
  const double chi3 = chi2 * chi;
  const double z = alpha * chi2;
  const double c = stumpffC(z);
  const double s = stumpffS(z);
  const double f = radial_term * chi2 * c + (1.0 - alpha * r0) * chi3 * s + r0 * chi - kSqrtMu * dt;
  const double df = radial_term * chi * (1.0 - z * s) + (1.0 - alpha * r0) * chi2 * c + r0;
  return f / df;
}

// A starting value for a hyperbolic orbit (alpha < 0) that stays small for long spans: the
// logarithmic estimate of the hyperbolic anomaly, chi = sign(dt) sqrt(-a) ln(...), with
// a = 1/alpha. Returns NaN when the estimate is undefined.
double hyperbolicStart(double dt, double r0, double vr0, double alpha) {
  const double a = 1.0 / alpha;
  const double sign = dt < 0.0 ? -1.0 : 1.0;
  const double denominator = r0 * vr0 + sign * std::sqrt(-kMuEarth * a) * (1.0 - r0 * alpha);
  return sign * std::sqrt(-a) * std::log((-2.0 * kMuEarth * alpha * dt) / denominator);
}

}  // namespace

double stumpffC(double z) {
  if (std::fabs(z) < kSeriesLimit) return 0.5 + z * (-1.0 / 24.0 + z * (1.0 / 720.0));
  if (z > 0.0) {
    const double s = std::sqrt(z);
    return (1.0 - std::cos(s)) / z;
  }
  if (z < 0.0) {
    const double s = std::sqrt(-z);
    return (std::cosh(s) - 1.0) / (-z);
  }
  return 0.5;
}

double stumpffS(double z) {
  if (std::fabs(z) < kSeriesLimit) return 1.0 / 6.0 + z * (-1.0 / 120.0 + z * (1.0 / 5040.0));
  if (z > 0.0) {
    const double s = std::sqrt(z);
    return (s - std::sin(s)) / std::pow(s, 3);
  }
  if (z < 0.0) {
    const double s = std::sqrt(-z);
    return (std::sinh(s) - s) / std::pow(s, 3);
  }
  return 1.0 / 6.0;
}

double solveKeplerUniversal(double dt, double r0, double vr0, double alpha) {
  const double radial_term = r0 * vr0 / kSqrtMu;
  double chi = kSqrtMu * std::fabs(alpha) * dt;
  // On a long hyperbolic span that start overflows cosh and sinh, so Newton's method would
  // only ever see NaN; the logarithmic start avoids that and is used in that case only.
  if (alpha < 0.0 && !std::isfinite(newtonStep(chi, dt, r0, alpha, radial_term))) {
    const double start = hyperbolicStart(dt, r0, vr0, alpha);
    if (std::isfinite(start)) chi = start;
  }
  double step = 1.0;
  int n = 0;
  while (std::fabs(step) > kTolerance && n <= kMaxIterations) {
    ++n;
    step = newtonStep(chi, dt, r0, alpha, radial_term);
    chi -= step;
  }
  if (n > kMaxIterations) {
    std::ostringstream message;
    message << "Kepler solver failed to converge after " << n << " iterations. Residual: " << step;
    throw std::runtime_error(message.str());
  }
  return chi;
}

void propagateKepler(const Vector3& r0, const Vector3& v0, double dt, Vector3& r, Vector3& v) {
  const double r0_norm = norm3(r0);
  const double v0_norm = norm3(v0);
  const double alpha = 2.0 / r0_norm - v0_norm * v0_norm / kMuEarth;
  const double vr0 = dot3(r0, v0) / r0_norm;
  const double chi = solveKeplerUniversal(dt, r0_norm, vr0, alpha);
  const double chi2 = chi * chi;
  const double chi3 = chi2 * chi;
  const double z = alpha * chi2;
  const double c = stumpffC(z);
  const double s = stumpffS(z);
  const double f = 1.0 - (chi2 / r0_norm) * c;
  const double g = dt - chi3 * kInvSqrtMu * s;
  r = f * r0 + g * v0;
  const double r_norm = norm3(r);
  const double fdot = ((kSqrtMu / r_norm) / r0_norm) * (z * s - 1.0) * chi;
  const double gdot = 1.0 - (chi2 / r_norm) * c;
  v = fdot * r0 + gdot * v0;
}

}  // namespace zeb

