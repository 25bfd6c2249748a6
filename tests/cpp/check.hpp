#pragma once
// The C++ unit tests' one assertion: CHECK reports a failed condition with its place and the
// test goes on; each test program exits with status 1 if any check failed.
#include <cstdio>

namespace zeb_test {

inline int& failures() {
  static int count = 0;
  return count;
}

inline void check(bool passed, const char* condition, const char* file, int line) {
  if (passed) return;
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  ++failures();
}

inline int exitStatus() { return failures() == 0 ? 0 : 1; }

}  // namespace zeb_test

#define CHECK(condition) \
  ::zeb_test::check(static_cast<bool>(condition), #condition, __FILE__, __LINE__)
