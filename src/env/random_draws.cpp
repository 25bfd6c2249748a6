#include "env/random_draws.hpp"

#include <cmath>

namespace zeb {

double uniformReal(const UniformRealRange& range, Mt19937& engine) {
  const std::uint64_t x1 = static_cast<std::uint32_t>(engine());
  const std::uint64_t x2 = static_cast<std::uint32_t>(engine());
  const std::uint64_t m = (x2 << 21) + (x1 >> 11);
  const double u = std::ldexp(static_cast<double>(m), -53);
  return (range.high - range.low) * u + range.low;
}

std::int32_t uniformInt(const UniformIntRange& range, Mt19937& engine) {
  const std::uint32_t n = static_cast<std::uint32_t>(range.high) -
                          static_cast<std::uint32_t>(range.low) + 1u;
  std::uint32_t offset;
  if (n == 0) {
    offset = static_cast<std::uint32_t>(engine());
  } else {
    std::uint64_t p = static_cast<std::uint64_t>(static_cast<std::uint32_t>(engine())) * n;
    if (static_cast<std::uint32_t>(p) < n) {
      const std::uint32_t threshold = (0u - n) % n;
      while (static_cast<std::uint32_t>(p) < threshold)
        p = static_cast<std::uint64_t>(static_cast<std::uint32_t>(engine())) * n;
    }
    offset = static_cast<std::uint32_t>(p >> 32);
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(range.low) + offset);
}

}  // namespace zeb
