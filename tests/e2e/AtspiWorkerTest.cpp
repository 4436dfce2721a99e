/*
 * Tests an AtspiWorker: queued jobs run in posting order on one thread of its own, the thread that
 * ran the setup given to start and that owns the GLib default main context. run waits at most its
 * bound and returns false on overrun, while the job still finishes. run called from inside a job
 * runs inline.
 */
#include "platform/linux/AtspiWorker.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace penwhisk {
namespace {

using namespace std::chrono_literals;

TEST(AtspiWorker, RunsJobsInOrderOnItsOwnThreadWhichOwnsTheDefaultContext) {
  AtspiWorker worker;
  std::thread::id setUpThread;
  worker.start([&] { setUpThread = std::this_thread::get_id(); });
  std::vector<int> order;
  std::thread::id jobThread;
  bool owns = false;
  // post returns without waiting; once the later run returns, both posted jobs have finished,
  // because jobs run in order.
  worker.post([&] { order.push_back(1); });
  worker.post([&] { order.push_back(2); });
  ASSERT_TRUE(worker.run(
      [&] {
        order.push_back(3);
        jobThread = std::this_thread::get_id();
        owns = g_main_context_is_owner(g_main_context_default());
        EXPECT_TRUE(worker.onWorker());
      },
      2s));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_NE(jobThread, std::this_thread::get_id());
  EXPECT_EQ(jobThread, setUpThread);
  EXPECT_TRUE(owns);
  EXPECT_FALSE(worker.onWorker());
}

TEST(AtspiWorker, CallerWaitsOnlyForTheBound) {
  AtspiWorker worker;
  worker.start({});
  std::atomic<bool> release = false;
  // The job holds its own reference to the flag, since it is still running after run returns.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const auto begin = std::chrono::steady_clock::now();
  const bool inTime = worker.run(
      [&release, finished] {
        while (!release) {
          std::this_thread::sleep_for(1ms);
        }
        *finished = true;
      },
      100ms);
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_FALSE(inTime);
  // Under one second means run gave up near its 100 ms bound instead of waiting for the job.
  EXPECT_LT(waited, 1s);
  release = true;
  // The overrunning job still completes, and the worker goes on.
  EXPECT_TRUE(worker.run([] {}, 2s));
  EXPECT_TRUE(*finished);
}

TEST(AtspiWorker, RunFromTheWorkerRunsInline) {
  AtspiWorker worker;
  worker.start({});
  bool inner = false;
  // The inner run has only 10 ms. A queued job could not start while the outer job holds the
  // worker, so passing shows it ran inline.
  ASSERT_TRUE(worker.run([&] { EXPECT_TRUE(worker.run([&] { inner = true; }, 10ms)); }, 2s));
  EXPECT_TRUE(inner);
}

}  // namespace
}  // namespace penwhisk
