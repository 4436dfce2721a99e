// The thread pool hands out every index exactly once, also with jobs from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/model/ThreadPool.h"

namespace penwhisk::runtime {
namespace {

TEST(RuntimeThreadPool, CoversEveryIndexOnceInChunksOfTheGrain) {
  ThreadPool pool(4);
  for (const auto& [n, grain] : std::vector<std::pair<int64_t, int64_t>>{
           {0, 1}, {1, 1}, {7, 3}, {1000, 1}, {1000, 64}, {4099, 16}, {50, 100}}) {
    std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
    std::atomic<bool> misaligned{false};
    pool.parallelFor(n, grain, [&](int64_t begin, int64_t end) {
      if (begin % grain != 0 || (end != n && (end - begin) % grain != 0)) {
        misaligned = true;
      }
      for (int64_t i = begin; i < end; ++i) {
        hits[static_cast<size_t>(i)].fetch_add(1);
      }
    });
    for (int64_t i = 0; i < n; ++i) {
      ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << "n " << n << " index " << i;
    }
    EXPECT_FALSE(misaligned) << "n " << n << " grain " << grain;
  }
}

TEST(RuntimeThreadPool, ChunksOfAThreadThatIsHeldUpAreTakenByTheOthers) {
  ThreadPool pool(4);
  const int64_t n = 1000;
  std::atomic<int64_t> covered{0};
  std::atomic<bool> gaveUp{false};
  pool.parallelFor(n, 1, [&](int64_t begin, int64_t end) {
    if (begin == 0) {
      // The thread running the first chunk stays here until every other index is done, which
      // only happens if the others take the rest of its stretch too.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (covered.load() < n - end && !gaveUp) {
        gaveUp = std::chrono::steady_clock::now() > deadline;
        std::this_thread::yield();
      }
    }
    covered += end - begin;
  });
  EXPECT_FALSE(gaveUp);
  EXPECT_EQ(covered.load(), n);
}

TEST(RuntimeThreadPool, JobsFromSeveralThreadsRunOneAfterTheOther) {
  ThreadPool pool(3);
  std::atomic<int64_t> total{0};
  std::vector<std::thread> submitters;
  for (int s = 0; s < 4; ++s) {
    submitters.emplace_back([&] {
      for (int job = 0; job < 200; ++job) {
        pool.parallelFor(97, 1, [&](int64_t begin, int64_t end) { total += end - begin; });
      }
    });
  }
  for (auto& t : submitters) {
    t.join();
  }
  EXPECT_EQ(total.load(), 4 * 200 * 97);
}

}  // namespace
}  // namespace penwhisk::runtime
