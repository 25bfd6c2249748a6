// ThreadPool: every index once, whatever the number of threads and items; the lowest chunk's
// exception; one loop's body never runs in another loop.
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/thread_pool.hpp"
#include "check.hpp"

namespace {

using zeb::ThreadPool;

// Each index of [0, count) is visited exactly once, in chunks inside the range that are
// empty only when the range is.
void visitsEveryIndexOnce(int threads, std::size_t count) {
  ThreadPool pool(threads);
  std::vector<std::atomic<int>> visits(count);
  std::atomic<bool> chunks_in_range{true};
  pool.parallelFor(count, [&](std::size_t begin, std::size_t end) {
    if (!((begin < end || count == 0) && end <= count)) chunks_in_range = false;
    for (std::size_t i = begin; i < end; ++i) ++visits[i];
  });
  CHECK(pool.numThreads() == threads);
  CHECK(chunks_in_range);
  for (std::size_t i = 0; i < count; ++i) CHECK(visits[i] == 1);
}

// Chunks starting at or after `first_failing` throw their begin index; all chunks still run
// and the exception of the lowest failing chunk comes out.
void rethrowsTheLowestChunksException(std::size_t first_failing) {
  ThreadPool pool(3);
  const std::size_t count = 100;
  std::vector<std::atomic<int>> visits(count);
  std::string caught;
  std::atomic<std::size_t> lowest_failing{count};
  try {
    pool.parallelFor(count, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) ++visits[i];
      if (end > first_failing) {
        std::size_t lowest = lowest_failing.load();
        while (begin < lowest && !lowest_failing.compare_exchange_weak(lowest, begin)) {
        }
        throw std::runtime_error(std::to_string(begin));
      }
    });
  } catch (const std::runtime_error& error) {
    caught = error.what();
  }
  CHECK(caught == std::to_string(lowest_failing.load()));
  if (first_failing == 0) CHECK(lowest_failing == 0);
  for (std::size_t i = 0; i < count; ++i) CHECK(visits[i] == 1);
  // The pool is fine after a failed loop.
  std::atomic<std::size_t> total{0};
  pool.parallelFor(count, [&](std::size_t begin, std::size_t end) { total += end - begin; });
  CHECK(total == count);
}

// Many short loops back to back: each loop writes its own number everywhere, so a worker
// that ran a finished loop's body late would leave a wrong number behind.
void backToBackLoopsStayApart() {
  ThreadPool pool(2);
  const std::size_t count = 16;
  std::vector<int> written(count, -1);
  bool all_match = true;
  for (int loop = 0; loop < 20000; ++loop) {
    pool.parallelFor(count, [&written, loop](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) written[i] = loop;
    });
    for (int value : written) all_match = all_match && value == loop;
  }
  CHECK(all_match);
}

void refusesNoThreads() {
  bool refused = false;
  try {
    ThreadPool pool(0);
  } catch (const std::invalid_argument&) {
    refused = true;
  }
  CHECK(refused);
}

}  // namespace

int main() {
  for (int threads : {1, 2, 3, 8})
    for (std::size_t count : {0, 1, 2, 7, 100, 1000}) visitsEveryIndexOnce(threads, count);
  rethrowsTheLowestChunksException(0);
  rethrowsTheLowestChunksException(60);
  backToBackLoopsStayApart();
  refusesNoThreads();
  return zeb_test::exitStatus();
}
