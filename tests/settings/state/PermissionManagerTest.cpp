/*
 * Checks how PermissionManager tracks accessibility trust, using fake accessibility, system log
 * and scheduler ports so that time and queued work advance only when a test says so. The fixture
 * records every value the manager publishes through hasAccessibilityPermissionChanged. A first
 * check is queued when the manager is built. A request queues a prompt and a log line, and it also
 * starts a check that repeats every 2 s until trust is seen. A second request replaces that timer,
 * and destroying the manager drops whatever it had queued.
 */
#include "settings/state/PermissionManager.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeScheduler.h"
#include "platform/fake/FakeSystemLog.h"

namespace penwhisk {
namespace {

using namespace std::chrono_literals;

class PermissionManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<PermissionManager> make() {
    auto manager = std::make_unique<PermissionManager>(accessibility, systemLog, scheduler);
    // The connection is made before the manager is returned, so the check queued at construction
    // is recorded once the scheduler runs it.
    QObject::connect(manager.get(), &PermissionManager::hasAccessibilityPermissionChanged,
                     [this](bool value) { published.push_back(value); });
    return manager;
  }

  void SetUp() override { accessibility.trusted = false; }

  FakeAccessibility accessibility;
  FakeSystemLog systemLog;
  FakeScheduler scheduler;
  std::vector<bool> published;
};

TEST_F(PermissionManagerTest, UntrustedRequestPromptsLogsAndPollsUntilGranted) {
  auto manager = make();
  EXPECT_FALSE(manager->hasAccessibilityPermission());
  // The first check runs only when pending work runs, and it publishes the single false seen
  // below.
  scheduler.runPending();
  EXPECT_FALSE(manager->hasAccessibilityPermission());
  EXPECT_EQ(published, std::vector<bool>{false});

  manager->requestAccessibilityPermission();
  // The prompt is queued behind the caller's work; the timer is already running.
  EXPECT_EQ(accessibility.promptCount, 0);
  ASSERT_TRUE(manager->monitoringTimer().has_value());
  scheduler.runPending();
  EXPECT_EQ(accessibility.promptCount, 1);
  EXPECT_EQ(systemLog.messages, std::vector<std::string>{"requestAccessibilityPermission"});

  // At 2000 ms the first tick still finds no trust, so the timer stays.
  scheduler.advance(2000ms);
  EXPECT_FALSE(manager->hasAccessibilityPermission());
  EXPECT_TRUE(manager->monitoringTimer().has_value());

  accessibility.trusted = true;
  // Trust arrives partway through a period: the next tick is at 4000 ms, so 1999 ms later nothing
  // has changed and 1 ms more makes it true.
  scheduler.advance(1999ms);
  EXPECT_FALSE(manager->hasAccessibilityPermission());
  scheduler.advance(1ms);
  EXPECT_TRUE(manager->hasAccessibilityPermission());
  EXPECT_FALSE(manager->monitoringTimer().has_value());
  EXPECT_EQ(scheduler.pendingTimers(), 0u);

  // Once trusted, nothing checks again.
  const std::size_t checks = published.size();  // every check publishes its answer
  scheduler.advance(10s);
  EXPECT_EQ(published.size(), checks);
}

TEST_F(PermissionManagerTest, SecondRequestReplacesTheTimer) {
  auto manager = make();
  scheduler.runPending();
  manager->requestAccessibilityPermission();
  const auto first = manager->monitoringTimer();
  // The first timer was started at 0 ms, and the second request comes at 1000 ms.
  scheduler.advance(1000ms);
  manager->requestAccessibilityPermission();
  scheduler.runPending();
  EXPECT_EQ(scheduler.pendingTimers(), 1u);
  EXPECT_NE(manager->monitoringTimer(), first);
  EXPECT_EQ(accessibility.promptCount, 2);

  // The new timer counts its 2.0 s from the second request.
  const std::size_t checks = published.size();  // every check publishes its answer
  // This is 2500 ms after the first request, past the 2000 ms when the old timer would have fired,
  // so no check here shows that it was cancelled.
  scheduler.advance(1500ms);
  EXPECT_EQ(published.size(), checks);
  scheduler.advance(500ms);
  EXPECT_EQ(published.size(), checks + 1);
}

TEST_F(PermissionManagerTest, RequestWhenTrustedStartsNoTimerButStillPrompts) {
  accessibility.trusted = true;
  auto manager = make();
  scheduler.runPending();
  ASSERT_TRUE(manager->hasAccessibilityPermission());
  manager->requestAccessibilityPermission();
  scheduler.runPending();
  EXPECT_FALSE(manager->monitoringTimer().has_value());
  EXPECT_EQ(scheduler.pendingTimers(), 0u);
  EXPECT_EQ(accessibility.promptCount, 1);
}

TEST_F(PermissionManagerTest, QueuedWorkOfAGoneManagerDoesNothing) {
  auto manager = make();
  manager->requestAccessibilityPermission();
  // The manager goes before any pending work runs, so neither the prompt nor the initial check
  // ever happens.
  manager.reset();
  EXPECT_EQ(scheduler.pendingTimers(), 0u);
  scheduler.advance(5s);
  EXPECT_EQ(accessibility.promptCount, 0);
  EXPECT_TRUE(published.empty());
}

}  // namespace
}  // namespace penwhisk
