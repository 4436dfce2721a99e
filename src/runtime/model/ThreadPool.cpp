#include "runtime/model/ThreadPool.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace penwhisk::runtime {

namespace {

inline void cpuRelax() {
#if defined(__x86_64__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spin this many rounds before sleeping: long enough to bridge the gap between two kernels of
// one decode step, short enough not to burn a core while the model is idle.
constexpr int kSpinRounds = 20000;

}  // namespace

ThreadPool::ThreadPool(int threads) {
  for (int i = 1; i < std::max(1, threads); ++i) {
    m_workers.emplace_back([this] { workerLoop(); });
  }
}

ThreadPool::~ThreadPool() {
  m_stopping.store(true);
  m_generation.fetch_add(1);
  m_generation.notify_all();
  for (auto& worker : m_workers) {
    worker.join();
  }
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool pool(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  return pool;
}

void ThreadPool::runChunks() {
  for (;;) {
    const int64_t begin = m_next.fetch_add(m_chunk);
    if (begin >= m_count) {
      return;
    }
    (*m_body)(begin, std::min(m_count, begin + m_chunk));
  }
}

void ThreadPool::workerLoop() {
  uint64_t seen = 0;
  for (;;) {
    uint64_t current = m_generation.load(std::memory_order_acquire);
    for (int spin = 0; current == seen && spin < kSpinRounds; ++spin) {
      cpuRelax();
      current = m_generation.load(std::memory_order_acquire);
    }
    while (current == seen) {
      m_generation.wait(seen);
      current = m_generation.load(std::memory_order_acquire);
    }
    seen = current;
    if (m_stopping.load()) {
      return;
    }
    runChunks();
    m_busy.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void ThreadPool::parallelFor(int64_t n, int64_t grain,
                             const std::function<void(int64_t, int64_t)>& body) {
  if (n <= 0) {
    return;
  }
  const int threads = size();
  grain = std::max<int64_t>(1, grain);
  if (threads == 1 || n <= grain) {
    body(0, n);
    return;
  }
  while (m_jobLock.test_and_set(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
  // About four chunks per thread evens out uneven cores without much scheduling traffic.
  const int64_t chunk = std::max(grain, (n + threads * 4 - 1) / (threads * 4));
  m_body = &body;
  m_count = n;
  m_chunk = ((chunk + grain - 1) / grain) * grain;
  m_next.store(0);
  m_busy.store(static_cast<int>(m_workers.size()));
  m_generation.fetch_add(1, std::memory_order_acq_rel);
  m_generation.notify_all();
  runChunks();
  while (m_busy.load(std::memory_order_acquire) != 0) {
    cpuRelax();
  }
  m_body = nullptr;
  m_jobLock.clear(std::memory_order_release);
}

}  // namespace penwhisk::runtime
