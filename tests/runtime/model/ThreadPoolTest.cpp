// The thread pool hands out every index exactly once, also with jobs from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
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

TEST(RuntimeThreadPool, EachThreadWalksItsOwnStretchFrontToBackThenTakesFromTheOthersEnds) {
  // Two threads: the caller and one worker. The worker's first chunk waits until every other
  // chunk is done, and the caller's first one until the worker has started, so the order is
  // fixed: whatever chunk the worker holds, the caller runs everything before it in order and
  // everything after it from the end back. A pool that hands out chunks from one shared
  // counter runs them all in ascending order instead, and the worker's reads would no longer
  // be one stream.
  ThreadPool pool(2);
  const int64_t n = 32;
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<int64_t> callerChunks, workerChunks;
  std::atomic<int64_t> covered{0};
  std::atomic<bool> workerStarted{false}, gaveUp{false};
  const auto waitFor = [&](const auto& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && !gaveUp) {
      gaveUp = std::chrono::steady_clock::now() > deadline;
      std::this_thread::yield();
    }
  };
  pool.parallelFor(n, 1, [&](int64_t begin, int64_t end) {
    const bool byCaller = std::this_thread::get_id() == caller;
    {
      const std::lock_guard lock(mutex);
      (byCaller ? callerChunks : workerChunks).push_back(begin);
    }
    if (!byCaller && !workerStarted) {
      workerStarted = true;
      waitFor([&] { return covered.load() == n - (end - begin); });
    } else if (byCaller && begin == 0) {
      waitFor([&] { return workerStarted.load(); });
    }
    covered += end - begin;
  });
  ASSERT_FALSE(gaveUp);
  ASSERT_EQ(workerChunks.size(), 1u);
  const int64_t held = workerChunks.front();
  std::vector<int64_t> expected;
  for (int64_t c = 0; c < held; ++c) {
    expected.push_back(c);
  }
  for (int64_t c = n - 1; c > held; --c) {
    expected.push_back(c);
  }
  EXPECT_EQ(callerChunks, expected) << "the worker held chunk " << held;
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
