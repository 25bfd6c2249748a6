#include "settings/diagnostic_log.hpp"

#include <iostream>

namespace zeb {

namespace {
// Process-wide level filter; no operation of the system changes it.
const std::int32_t kLogThreshold = 0;
}  // namespace

std::int32_t log_threshold() { return kLogThreshold; }

LogLine::LogLine(std::int32_t level, const std::string& first_piece)
    : enabled_(level >= log_threshold()) {
  *this << first_piece;
}

LogLine& LogLine::operator<<(const std::string& piece) {
  if (enabled_) std::cerr.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  return *this;
}

void LogLine::end() {
  if (!enabled_) return;
  std::cerr.put('\n');
  std::cerr.flush();
}

}  // namespace zeb
