#include "runtime/model/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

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

// Workers spin this long after a job before sleeping: long enough to bridge the gap between two
// kernels of one decode step, short enough not to take cores from other programs when idle or
// when the machine is busy.
constexpr auto kSpinTime = std::chrono::microseconds(100);

// Calls done() until it returns true, spinning for up to kSpinTime; false when time ran out.
template <typename Done>
bool spinUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) {
        return true;
      }
      cpuRelax();
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return done();
    }
  }
}

}  // namespace

ThreadPool::ThreadPool(int threads) {
  threads = std::max(1, threads);
  for (Job& job : m_jobs) {
    job.parts = std::make_unique<Part[]>(static_cast<size_t>(threads));
  }
  for (int i = 1; i < threads; ++i) {
    m_workers.emplace_back([this, i] { workerLoop(i); });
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
  static ThreadPool pool([] {
    // PENWHISK_RUNTIME_THREADS overrides the core count (benchmarks, shared machines).
    const char* forced = std::getenv("PENWHISK_RUNTIME_THREADS");
    const int threads = forced != nullptr ? std::atoi(forced) : 0;
    return threads > 0 ? threads
                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }());
  return pool;
}

int64_t ThreadPool::drainPart(Job& job, int part, bool fromFront) {
  std::atomic<uint64_t>& range = job.parts[part].range;
  uint64_t current = range.load(std::memory_order_relaxed);
  int64_t ran = 0;
  for (;;) {
    const uint64_t front = current >> 32;
    const uint64_t end = current & 0xffffffffu;
    if (front >= end) {
      return ran;
    }
    const uint64_t index = fromFront ? front : end - 1;
    const uint64_t rest = fromFront ? (front + 1) << 32 | end : front << 32 | (end - 1);
    if (!range.compare_exchange_weak(current, rest, std::memory_order_relaxed)) {
      continue;  // current now holds what another thread left
    }
    const int64_t begin = static_cast<int64_t>(index) * job.chunk;
    (*job.body)(begin, std::min(job.count, begin + job.chunk));
    ++ran;
    current = range.load(std::memory_order_relaxed);
  }
}

void ThreadPool::runChunks(Job& job, int self) {
  int64_t ran = drainPart(job, self, true);
  const int threads = size();
  for (int i = 1; i < threads; ++i) {
    ran += drainPart(job, (self + i) % threads, false);
  }
  // Counted once per thread, not per chunk: every thread adding to one word after each chunk
  // costs more than a small job's chunks take.
  if (ran > 0) {
    job.done.fetch_add(ran, std::memory_order_release);
  }
}

void ThreadPool::workerLoop(int self) {
  uint64_t seen = 0;
  for (;;) {
    uint64_t current = seen;
    spinUntil([&] {
      current = m_generation.load(std::memory_order_acquire);
      return current != seen;
    });
    while (current == seen) {
      m_generation.wait(seen);
      current = m_generation.load(std::memory_order_acquire);
    }
    seen = current;
    if (m_stopping.load()) {
      return;
    }
    Job& job = m_jobs[current % kSlots];
    job.visitors.fetch_add(1, std::memory_order_seq_cst);
    if (job.generation.load(std::memory_order_seq_cst) == current) {
      runChunks(job, self);
    }
    job.visitors.fetch_sub(1, std::memory_order_release);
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
  std::lock_guard submit(m_submitMutex);
  // Sixteen chunks per thread: small enough that the chunks others take from a thread that was
  // held up are short, large enough that taking one costs nothing next to running it.
  constexpr int64_t kChunksPerThread = 16;
  int64_t chunk =
      std::max(grain, (n + threads * kChunksPerThread - 1) / (threads * kChunksPerThread));
  chunk = (chunk + grain - 1) / grain * grain;
  const uint64_t generation = m_generation.load(std::memory_order_relaxed) + 1;
  Job& job = m_jobs[generation % kSlots];
  // Take the slot back from workers still leaving the job it held before (a worker that counted
  // itself in after this store sees generation 0 and leaves without touching the job).
  job.generation.store(0, std::memory_order_seq_cst);
  while (job.visitors.load(std::memory_order_seq_cst) != 0) {
    cpuRelax();
  }
  job.body = &body;
  job.count = n;
  job.chunk = chunk;
  job.chunks = (n + chunk - 1) / chunk;
  for (int i = 0; i < threads; ++i) {
    const auto front = static_cast<uint64_t>(job.chunks * i / threads);
    const auto end = static_cast<uint64_t>(job.chunks * (i + 1) / threads);
    job.parts[i].range.store(front << 32 | end, std::memory_order_relaxed);
  }
  job.done.store(0, std::memory_order_relaxed);
  job.generation.store(generation, std::memory_order_release);
  m_generation.store(generation, std::memory_order_release);
  m_generation.notify_all();
  runChunks(job, 0);
  // Wait only for chunks in flight, not for workers that have not woken up yet: they find every
  // chunk taken and never call the body.
  const auto finished = [&] { return job.done.load(std::memory_order_acquire) == job.chunks; };
  while (!spinUntil(finished)) {
    std::this_thread::yield();
  }
}

}  // namespace penwhisk::runtime
