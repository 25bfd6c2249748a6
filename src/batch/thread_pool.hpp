#pragma once
// ThreadPool: a fixed set of threads that run one parallel loop at a time.
//
// The calling thread is one of the pool's threads: a pool of n threads starts n - 1 workers,
// which live as long as the pool. A loop over [0, count) is cut into contiguous chunks, a few
// per thread, which the threads claim one at a time: a thread that the system has descheduled
// delays the loop by at most one chunk, because the others take the rest. Which thread runs a
// chunk changes from call to call; what a chunk computes does not. Workers spin briefly after
// a loop before they sleep, so that back-to-back loops do not pay for a wake-up.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zeb {

class ThreadPool {
public:
  using ChunkBody = std::function<void(std::size_t begin, std::size_t end)>;

  // Throws std::invalid_argument unless num_threads >= 1.
  explicit ThreadPool(int num_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int numThreads() const { return num_threads; }

  // Runs body on every chunk of [0, count) and returns when all chunks are done. If chunks
  // throw, the exception of the lowest chunk is rethrown after all have finished. Calls from
  // several threads are served one after the other.
  void parallelFor(std::size_t count, const ChunkBody& body);

private:
  void workerLoop();
  // Claims and runs chunks of loop number `loop` until none is left.
  void runChunks(std::uint32_t loop);

  const int num_threads;
  std::vector<std::thread> workers;
  std::mutex caller_mutex;  // one loop at a time

  // Wakes sleeping workers; `generation` counts loops (and the final stop).
  std::mutex mutex;
  std::condition_variable start_signal;
  std::condition_variable done_signal;
  std::atomic<std::uint32_t> generation{0};
  std::atomic<bool> stopping{false};

  // The current loop. `cursor` packs (loop number, number of chunks, next chunk): a thread
  // claims a chunk by advancing it, which only succeeds while the loop is still the current
  // one, so a worker that wakes late can never run a finished loop's body.
  std::atomic<std::uint64_t> cursor{0};
  std::atomic<std::size_t> chunks_done{0};
  std::size_t loop_count = 0;
  const ChunkBody* loop_body = nullptr;
  std::vector<std::exception_ptr> chunk_errors;
};

}  // namespace zeb
