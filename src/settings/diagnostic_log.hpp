#pragma once
// The diagnostic log: lines built piece by piece and written straight to standard error.
// A line at level L is written when L >= log_threshold(); the threshold starts at 0.
// Nothing is buffered, prefixed or time-stamped; ending a line writes '\n' and flushes.
#include <cstdint>
#include <string>

namespace zeb {

std::int32_t log_threshold();

class LogLine {
public:
  LogLine(std::int32_t level, const std::string& first_piece);
  LogLine& operator<<(const std::string& piece);
  void end();

private:
  bool enabled_;
};

}  // namespace zeb
