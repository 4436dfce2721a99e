#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace penwhisk::runtime {

/// A fixed set of worker threads, one per core, that split index ranges between them. The
/// caller works too and returns when every range is done. Workers spin briefly between jobs,
/// because a decode step issues over a hundred short jobs and waking a sleeping thread for each
/// costs more than the job.
class ThreadPool final {
 public:
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// The process-wide pool sized to the machine's cores.
  static ThreadPool& shared();

  int size() const { return static_cast<int>(m_workers.size()) + 1; }

  /// Calls body(begin, end) over [0, n) in chunks of at least grain indices. Not reentrant:
  /// jobs from several threads are run one after the other.
  void parallelFor(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

 private:
  void workerLoop();
  void runChunks();

  std::vector<std::thread> m_workers;
  std::atomic<uint64_t> m_generation{0};
  std::atomic<bool> m_stopping{false};
  std::atomic<int64_t> m_next{0};
  std::atomic<int> m_busy{0};
  const std::function<void(int64_t, int64_t)>* m_body = nullptr;
  int64_t m_count = 0;
  int64_t m_chunk = 1;
  std::atomic_flag m_jobLock = ATOMIC_FLAG_INIT;
};

}  // namespace penwhisk::runtime
