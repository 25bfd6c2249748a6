#include "batch/thread_pool.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zeb {

namespace {

// Enough chunks per thread that the others can take over from a descheduled thread, few
// enough that claiming them costs nothing next to a game step.
constexpr std::size_t kChunksPerThread = 4;
constexpr std::size_t kMaxChunks = 0xffff;  // the cursor holds chunk numbers in 16 bits

// Long enough to cover the caller's own work between two steps of a batch, short enough not
// to hold a core for long that another process wants.
constexpr std::chrono::microseconds kSpinTime{100};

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
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      cpuRelax();
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// cursor = loop number (32 bits) | number of chunks (16 bits) | next chunk (16 bits)
std::uint64_t packCursor(std::uint32_t loop, std::size_t chunks) {
  return (static_cast<std::uint64_t>(loop) << 32) | (static_cast<std::uint64_t>(chunks) << 16);
}
std::uint32_t loopOf(std::uint64_t cursor) { return static_cast<std::uint32_t>(cursor >> 32); }
std::size_t chunksOf(std::uint64_t cursor) { return (cursor >> 16) & 0xffff; }
std::size_t nextOf(std::uint64_t cursor) { return cursor & 0xffff; }

}  // namespace

ThreadPool::ThreadPool(int num_threads_in) : num_threads(num_threads_in) {
  if (num_threads < 1) throw std::invalid_argument("ThreadPool: num_threads must be at least 1");
  const std::size_t most_chunks = static_cast<std::size_t>(num_threads) * kChunksPerThread;
  chunk_errors.resize(std::min(most_chunks, kMaxChunks));
  workers.reserve(static_cast<std::size_t>(num_threads - 1));
  for (int worker = 1; worker < num_threads; ++worker)
    workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping.store(true, std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_release);
  }
  start_signal.notify_all();
  for (std::thread& worker : workers) worker.join();
}

void ThreadPool::parallelFor(std::size_t count, const ChunkBody& body) {
  std::lock_guard<std::mutex> one_loop_at_a_time(caller_mutex);
  if (num_threads == 1 || count < 2) {
    body(0, count);
    return;
  }
  const std::size_t chunks = std::min(count, chunk_errors.size());
  std::fill(chunk_errors.begin(), chunk_errors.end(), nullptr);
  loop_count = count;
  loop_body = &body;
  chunks_done.store(0, std::memory_order_relaxed);
  std::uint32_t loop;
  {
    std::lock_guard<std::mutex> lock(mutex);
    loop = generation.load(std::memory_order_relaxed) + 1;
    cursor.store(packCursor(loop, chunks), std::memory_order_release);
    generation.store(loop, std::memory_order_release);
  }
  start_signal.notify_all();
  runChunks(loop);
  const auto all_done = [this, chunks] {
    return chunks_done.load(std::memory_order_acquire) == chunks;
  };
  if (!spinUntil(all_done)) {
    std::unique_lock<std::mutex> lock(mutex);
    done_signal.wait(lock, all_done);
  }
  loop_body = nullptr;
  for (const std::exception_ptr& error : chunk_errors)
    if (error) std::rethrow_exception(error);
}

void ThreadPool::workerLoop() {
  std::uint32_t seen = 0;
  const auto new_loop = [this, &seen] {
    return generation.load(std::memory_order_acquire) != seen;
  };
  for (;;) {
    if (!spinUntil(new_loop)) {
      std::unique_lock<std::mutex> lock(mutex);
      start_signal.wait(lock, new_loop);
    }
    seen = generation.load(std::memory_order_acquire);
    if (stopping.load(std::memory_order_relaxed)) return;
    runChunks(seen);
  }
}

void ThreadPool::runChunks(std::uint32_t loop) {
  for (;;) {
    std::uint64_t claimed = cursor.load(std::memory_order_acquire);
    do {
      if (loopOf(claimed) != loop || nextOf(claimed) >= chunksOf(claimed)) return;
    } while (!cursor.compare_exchange_weak(claimed, claimed + 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire));
    // The loop cannot finish before this chunk does, so its fields stay valid meanwhile.
    const std::size_t chunk = nextOf(claimed);
    const std::size_t chunks = chunksOf(claimed);
    const std::size_t begin = loop_count * chunk / chunks;
    const std::size_t end = loop_count * (chunk + 1) / chunks;
    try {
      (*loop_body)(begin, end);
    } catch (...) {
      chunk_errors[chunk] = std::current_exception();
    }
    if (chunks_done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) {
      std::lock_guard<std::mutex> lock(mutex);
      done_signal.notify_one();
    }
  }
}

}  // namespace zeb
