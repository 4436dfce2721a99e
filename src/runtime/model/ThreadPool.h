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
///
/// Each thread owns one contiguous stretch of a job's chunks and walks it front to back, so that
/// its reads of the weights stay one stream the prefetchers follow; a thread done with its own
/// takes the last chunks of the others', so one that was held up delays the job by a small
/// chunk, not by its whole stretch.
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
  // One parallelFor call, in one of kSlots slots that jobs take in turn. Workers find a job without
  // a lock: a sleeping worker put on a contended lock wakes up too late for the short jobs of a
  // decode step. A worker counts itself into the slot's visitors, then checks that the slot
  // still holds the job it was woken for; a slot is only refilled once its visitors have left.
  //
  // Thread i owns the chunks of parts[i]: the front and the end of what is left of them in one
  // word, so that its owner taking from the front and others taking from the end never both get
  // the same chunk.
  struct alignas(64) Part {
    std::atomic<uint64_t> range{0};  // front << 32 | end
  };
  struct alignas(64) Job {
    const std::function<void(int64_t, int64_t)>* body = nullptr;
    int64_t count = 0;
    int64_t chunk = 1;
    int64_t chunks = 0;
    std::unique_ptr<Part[]> parts;  // [size()]
    std::atomic<int64_t> done{0};
    std::atomic<uint64_t> generation{0};  // the job it holds; 0 while being filled
    std::atomic<int> visitors{0};
  };

  void workerLoop(int self);
  void runChunks(Job& job, int self);
  // Runs chunks of job.parts[part] until none is left, from its front or from its end; returns
  // how many it ran.
  static int64_t drainPart(Job& job, int part, bool fromFront);

  std::vector<std::thread> m_workers;
  std::atomic<uint64_t> m_generation{0};
  std::atomic<bool> m_stopping{false};
  // Several slots, so that a worker preempted inside a job's slot holds up the submitter only when
  // it is that many jobs behind.
  static constexpr int kSlots = 8;
  Job m_jobs[kSlots];
  std::mutex m_submitMutex;  // one job at a time
};

}  // namespace penwhisk::runtime
