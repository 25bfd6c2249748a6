/*
 * Generates MT19937 outputs and turns them into bounded reals and integers. Seeding marks the
 * state as used up, so the first draw regenerates all the words and later draws temper one word
 * each. A real takes two outputs and an integer one or more, so changing the order or number of
 * draws changes the numbers that follow.
 */
#include "env/random_draws.hpp"

#include <cmath>

namespace zeb {

namespace {

constexpr std::size_t kShift = 397;  // the recurrence's middle word
constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7fffffffu;

std::uint32_t twist(std::uint32_t upper_of, std::uint32_t lower_of, std::uint32_t middle) {
  const std::uint32_t y = (upper_of & kUpper) | (lower_of & kLower);
  return middle ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
}

}  // namespace

void Mt19937::seed(std::uint32_t value) {
  words[0] = value;
  for (std::uint32_t i = 1; i < state_size; ++i)
    words[i] = 1812433253u * (words[i - 1] ^ (words[i - 1] >> 30)) + i;
  next = state_size;
}

void Mt19937::regenerate() {
  constexpr std::size_t n = state_size;
  std::size_t k = 0;
  for (; k < n - kShift; ++k) words[k] = twist(words[k], words[k + 1], words[k + kShift]);
  // From index 227 on, the middle word is one already renewed in this pass, so the words must be
  // renewed in ascending order.
  for (; k < n - 1; ++k) words[k] = twist(words[k], words[k + 1], words[k + kShift - n]);
  words[n - 1] = twist(words[n - 1], words[0], words[kShift - 1]);
  next = 0;
}

std::uint32_t Mt19937::operator()() {
  if (next >= state_size) regenerate();
  std::uint32_t y = words[next++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

double uniformReal(const UniformRealRange& range, Mt19937& engine) {
  const std::uint64_t x1 = static_cast<std::uint32_t>(engine());
  const std::uint64_t x2 = static_cast<std::uint32_t>(engine());
  // x2 gives the upper 32 bits and x1 its top 21: 53 bits, which a double holds exactly, so u
  // stays below 1.
  const std::uint64_t m = (x2 << 21) + (x1 >> 11);
  const double u = std::ldexp(static_cast<double>(m), -53);
  return (range.high - range.low) * u + range.low;
}

std::int32_t uniformInt(const UniformIntRange& range, Mt19937& engine) {
  // Unsigned arithmetic wraps, so the full 32-bit range gives n = 0, handled below as a plain
  // output.
  const std::uint32_t n = static_cast<std::uint32_t>(range.high) -
                          static_cast<std::uint32_t>(range.low) + 1u;
  std::uint32_t offset;
  if (n == 0) {
    offset = static_cast<std::uint32_t>(engine());
  } else {
    std::uint64_t p = static_cast<std::uint64_t>(static_cast<std::uint32_t>(engine())) * n;
    if (static_cast<std::uint32_t>(p) < n) {
      // Redrawing below 2^32 mod n removes the bias: for n = 3 only a low half of 0 is redrawn,
      // for n = 2 none.
      const std::uint32_t threshold = (0u - n) % n;
      while (static_cast<std::uint32_t>(p) < threshold)
        p = static_cast<std::uint64_t>(static_cast<std::uint32_t>(engine())) * n;
    }
    offset = static_cast<std::uint32_t>(p >> 32);
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(range.low) + offset);
}

}  // namespace zeb
