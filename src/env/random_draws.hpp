#pragma once
// Uniform draws from MT19937 with fixed algorithms, so that the same seed gives the same
// numbers with every compiler and standard library.
#include <cstdint>
#include <random>

namespace zeb {

struct UniformRealRange {
  double low = 0.0;
  double high = 1.0;
};

struct UniformIntRange {
  std::int32_t low = 0;
  std::int32_t high = 1;
};

// Two engine outputs x1, x2: u = (x2 * 2^21 + (x1 >> 11)) * 2^-53, result (high - low) * u + low.
double uniformReal(const UniformRealRange& range, std::mt19937& engine);

// Multiply-and-shift with rejection (one output for a two-value range).
std::int32_t uniformInt(const UniformIntRange& range, std::mt19937& engine);

}  // namespace zeb
