#pragma once
// Uniform draws from MT19937 with fixed algorithms, so that the same seed gives the same
// numbers with every compiler and standard library.
#include <array>
#include <cstddef>
#include <cstdint>

namespace zeb {

// The 32-bit Mersenne twister MT19937: the outputs of std::mt19937 for the same seed. Its
// state is open, so that a snapshot can save and restore it word for word, and kept in 32-bit
// words: 2.5 KB per game instead of std::mt19937's 5 KB on 64-bit Linux, which matters in a
// batch of thousands of games.
struct Mt19937 {
  static constexpr std::size_t state_size = 624;

  Mt19937() { seed(5489u); }
  void seed(std::uint32_t value);
  std::uint32_t operator()();

  std::array<std::uint32_t, state_size> words;
  // Index of the next word to temper and return; at state_size the words are regenerated first.
  std::uint32_t next = state_size;

private:
  void regenerate();
};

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
