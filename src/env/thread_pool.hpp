#pragma once
// ThreadPool: a fixed set of threads that run one parallel loop at a time.
//
// The calling thread is one of the pool's threads: a pool of n threads starts n - 1 workers,
// which live as long as the pool. A loop over [0, count) is cut into n contiguous chunks,
// chunk k being [count * k / n, count * (k + 1) / n); the caller runs chunk 0 (and the whole
// loop when it has fewer than two items). Workers spin briefly after a loop before they
// sleep, so that back-to-back loops do not pay for a wake-up.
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
  // throw, the exception of the lowest-numbered one is rethrown after all have finished.
  // Calls from several threads are served one after the other.
  void parallelFor(std::size_t count, const ChunkBody& body);

private:
  void workerLoop(int chunk);
  void runChunk(int chunk);

  const int num_threads;
  std::vector<std::thread> workers;
  std::mutex caller_mutex;  // one loop at a time

  // The current loop, published under `mutex` by bumping `generation`.
  std::mutex mutex;
  std::condition_variable start_signal;
  std::condition_variable done_signal;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<int> busy_workers{0};
  bool stopping = false;
  std::size_t loop_count = 0;
  const ChunkBody* loop_body = nullptr;
  std::vector<std::exception_ptr> chunk_errors;
};

}  // namespace zeb
