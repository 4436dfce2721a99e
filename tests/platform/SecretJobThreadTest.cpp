/*
 * Tests a job runner that runs each job on a worker thread of its own, in the order given, while
 * runFor bounds how long the caller waits. A job that overruns its time-out has its cancel
 * callback called. Until that job ends, later calls fail at once, and the runner's destruction
 * does not join it.
 */
#include "platform/linux/SecretJobThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace penwhisk {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(SecretJobThread, RunsJobsOnAThreadOfItsOwnInOrder) {
  SecretJobThread thread;
  std::vector<int> order;
  std::thread::id runner;
  for (int i = 0; i < 3; ++i) {
    // Each job is a pair of a body and a cancel callback, which is empty here; true means the body
    // finished within the second.
    ASSERT_TRUE(thread.runFor({[&, i] {
                                 order.push_back(i);
                                 runner = std::this_thread::get_id();
                               },
                               {}},
                              1s));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_NE(runner, std::this_thread::get_id());
}

// A job that ignores cancellation (a keyring prompt nobody answers) costs its caller the
// time-out once; later callers are not queued behind it, and destruction does not wait for it.
TEST(SecretJobThread, StuckJobIsBoundedAndNeverJoined) {
  // Shared owners keep the promise and the flag alive for the stuck job, which outlives the
  // runner's scope.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    SecretJobThread thread;
    auto start = Clock::now();
    EXPECT_FALSE(thread.runFor(
        {[released] { released.wait(); }, [cancelled] { *cancelled = true; }}, 200ms));
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(*cancelled);

    // While the first job is still stuck, a second call returns false within 100 ms instead of
    // waiting its 5 s, and its body never runs.
    start = Clock::now();
    bool ran = false;
    EXPECT_FALSE(thread.runFor({[&ran] { ran = true; }, {}}, 5s));
    EXPECT_LT(Clock::now() - start, 100ms);
    EXPECT_FALSE(ran);
  }  // destroyed while the job is stuck
  release->set_value();
}

TEST(SecretJobThread, ThreadIsUsableAgainOnceAnOverrunJobEnds) {
  SecretJobThread thread;
  std::atomic<bool> stop = false;
  EXPECT_FALSE(thread.runFor({[&stop] {
                                while (!stop) {
                                  std::this_thread::sleep_for(1ms);
                                }
                              },
                              [&stop] { stop = true; }},
                             50ms));
  bool ran = false;
  // Cancelling only asks the job to stop, so the worker frees up some time after the 50 ms; 100
  // tries 5 ms apart give it about half a second.
  for (int attempt = 0; attempt < 100 && !ran; ++attempt) {
    thread.runFor({[&ran] { ran = true; }, {}}, 1s);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace penwhisk
