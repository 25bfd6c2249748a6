/*
 * Runs a loop body over contiguous index ranges on the caller and a fixed set of workers.
 * parallelFor writes the loop's fields, bumps generation and wakes the workers; each worker
 * notices the changed number, runs its own chunk and decrements busy_workers, and the caller waits
 * for zero before it returns. Both sides spin first and then sleep on a condition variable.
 */
#include "env/thread_pool.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zeb {

namespace {

// Long enough to cover the caller's work between two steps of a batch, short enough not to
// hold a core that another process wants.
constexpr std::chrono::microseconds kSpinTime{200};

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// True as soon as done() holds; false if it still does not after kSpinTime.
template <typename Predicate>
bool spinUntil(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    // The clock is read once per 64 checks, which keeps its cost out of the inner wait; the
    // deadline may be overrun by one such round.
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      cpuRelax();
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

}  // namespace

ThreadPool::ThreadPool(int num_threads_in) : num_threads(num_threads_in) {
  if (num_threads < 1) throw std::invalid_argument("ThreadPool: num_threads must be at least 1");
  chunk_errors.resize(static_cast<std::size_t>(num_threads));
  workers.reserve(static_cast<std::size_t>(num_threads - 1));
  for (int chunk = 1; chunk < num_threads; ++chunk)
    workers.emplace_back([this, chunk] { workerLoop(chunk); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set before the release increment, so a worker that sees the new generation also sees the
    // flag. Holding the mutex keeps the change from falling between a worker's test and its sleep,
    // where the wake-up would be lost.
    stopping = true;
    generation.fetch_add(1, std::memory_order_release);
  }
  start_signal.notify_all();
  for (std::thread& worker : workers) worker.join();
}

void ThreadPool::parallelFor(std::size_t count, const ChunkBody& body) {
  std::lock_guard<std::mutex> one_loop_at_a_time(caller_mutex);
  if (num_threads == 1 || count < 2) {
    // A count of 0 still calls body once, with an empty range, and an exception goes straight to
    // the caller.
    body(0, count);
    return;
  }
  std::fill(chunk_errors.begin(), chunk_errors.end(), nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex);
    loop_count = count;
    loop_body = &body;
    // Stored before generation changes, because a fast worker may decrement it at once.
    busy_workers.store(num_threads - 1, std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_release);
  }
  start_signal.notify_all();
  runChunk(0);
  const auto workers_done = [this] { return busy_workers.load(std::memory_order_acquire) == 0; };
  if (!spinUntil(workers_done)) {
    std::unique_lock<std::mutex> lock(mutex);
    done_signal.wait(lock, workers_done);
  }
  loop_body = nullptr;
  for (const std::exception_ptr& error : chunk_errors)
    if (error) std::rethrow_exception(error);
}

void ThreadPool::workerLoop(int chunk) {
  // Matches the initial generation, so a worker that starts after the first loop was published
  // still runs it.
  std::uint64_t seen = 0;
  const auto new_loop = [this, &seen] {
    return generation.load(std::memory_order_acquire) != seen;
  };
  for (;;) {
    if (!spinUntil(new_loop)) {
      std::unique_lock<std::mutex> lock(mutex);
      start_signal.wait(lock, new_loop);
    }
    seen = generation.load(std::memory_order_acquire);
    if (stopping) return;
    runChunk(chunk);
    if (busy_workers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Without the lock, the notification could arrive after the caller found the count nonzero
      // but before it slept.
      std::lock_guard<std::mutex> lock(mutex);
      done_signal.notify_one();
    }
  }
}

void ThreadPool::runChunk(int chunk) {
  const std::size_t n = static_cast<std::size_t>(num_threads);
  const std::size_t k = static_cast<std::size_t>(chunk);
  // 10 items on 4 threads give [0,2), [2,5), [5,7) and [7,10); fewer items than threads leave some
  // chunks empty.
  const std::size_t begin = loop_count * k / n;
  const std::size_t end = loop_count * (k + 1) / n;
  if (begin == end) return;
  try {
    (*loop_body)(begin, end);
  } catch (...) {
    // Escaping a worker would terminate the process; escaping chunk 0 would end parallelFor while
    // workers still use body.
    chunk_errors[k] = std::current_exception();
  }
}

}  // namespace zeb
