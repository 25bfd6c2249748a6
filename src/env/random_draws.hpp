#pragma once
// Uniform draws from MT19937 with fixed algorithms, so that the same seed gives the same
// numbers with every compiler and standard library.
#include <cstdint>
#include <random>

namespace zeb {

// The MT19937 engine with its state kept in 32-bit words. It gives exactly the outputs of
// std::mt19937, whose words are std::uint_fast32_t (8 bytes on 64-bit Linux), in half the
// memory: 2.5 KB instead of 5 KB per game, which matters in a batch of thousands of games.
using Mt19937 = std::mersenne_twister_engine<std::uint32_t, 32, 624, 397, 31, 0x9908b0dfu, 11,
                                             0xffffffffu, 7, 0x9d2c5680u, 15, 0xefc60000u, 18,
                                             1812433253u>;

struct UniformRealRange {
  double low = 0.0;
  double high = 1.0;
};

struct UniformIntRange {
  std::int32_t low = 0;
  std::int32_t high = 1;
};

// Two engine outputs x1, x2: u = (x2 * 2^21 + (x1 >> 11)) * 2^-53, result (high - low) * u + low.
double uniformReal(const UniformRealRange& range, Mt19937& engine);

// Multiply-and-shift with rejection (one output for a two-value range).
std::int32_t uniformInt(const UniformIntRange& range, Mt19937& engine);

}  // namespace zeb
