#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

  /// Calls body(begin, end) over [0, n) in chunks of at least grain indices (a multiple of
  /// grain). Jobs from several threads are run one after the other.
  void parallelFor(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

 private:
  // One parallelFor call. Shared with the workers, so a worker that wakes late (on a busy
  // machine) still holds a live object; it finds no chunk left and never calls the body.
  struct Job {
    const std::function<void(int64_t, int64_t)>* body = nullptr;
    int64_t count = 0;
    int64_t chunk = 1;
    int64_t chunks = 0;
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> done{0};
  };

  void workerLoop();
  static void runChunks(Job& job);

  std::vector<std::thread> m_workers;
  std::atomic<uint64_t> m_generation{0};
  std::atomic<bool> m_stopping{false};
  std::mutex m_jobMutex;  // guards m_job
  std::shared_ptr<Job> m_job;
  std::mutex m_submitMutex;  // one job at a time
};

}  // namespace penwhisk::runtime
