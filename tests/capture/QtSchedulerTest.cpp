#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <thread>
#include <vector>

#include "platform/QtScheduler.h"

namespace penwhisk::test {
namespace {

using namespace std::chrono_literals;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "capture_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

TEST(QtSchedulerTest, TimersPostsAndCancellationOnTheEventLoop) {
  app();
  QtScheduler scheduler;
  std::vector<std::string> order;
  int ticks = 0;
  Scheduler::TimerId repeating = 0;

  scheduler.scheduleAfter(30ms, [&] { order.push_back("30ms"); });
  const auto cancelled = scheduler.scheduleAfter(10ms, [&] { order.push_back("cancelled"); });
  scheduler.cancel(cancelled);
  repeating = scheduler.scheduleRepeating(5ms, [&] {
    if (++ticks == 3) {
      scheduler.cancel(repeating);
    }
  });
  std::thread([&] { scheduler.post([&] { order.push_back("posted"); }); }).join();
  scheduler.scheduleAfter(60ms, [&] { QCoreApplication::quit(); });

  QElapsedTimer clock;
  clock.start();
  QCoreApplication::exec();
  EXPECT_GE(clock.elapsed(), 55);
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "30ms"}));
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace penwhisk::test
