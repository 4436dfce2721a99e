#include "settings/state/PermissionManager.h"

#include <gtest/gtest.h>

#include <vector>

#include "ManualScheduler.h"
#include "platform/Accessibility.h"
#include "platform/SystemLog.h"

namespace penwhisk {
namespace {

using namespace std::chrono_literals;

// Only the trust calls matter here; element access is never used by the permission state.
class TrustAccessibility final : public Accessibility {
 public:
  bool isProcessTrusted() override {
    ++checks;
    return trusted;
  }
  bool isProcessTrustedWithPrompt() override {
    ++prompts;
    return trusted;
  }
  ElementRef applicationElement(ProcessId) override { return nullptr; }
  std::optional<ProcessId> processIdentifier(const ElementRef&) override { return std::nullopt; }
  AXResult<AXAttributeValue> copyAttributeValue(const ElementRef&, const std::string&) override {
    return AXResult<AXAttributeValue>::failure(AXError::apiDisabled);
  }
  AXResult<AXAttributeValue> copyParameterizedAttributeValue(const ElementRef&, const std::string&,
                                                             const AXAttributeValue&) override {
    return AXResult<AXAttributeValue>::failure(AXError::apiDisabled);
  }
  AXError setAttributeValue(const ElementRef&, const std::string&,
                            const AXAttributeValue&) override {
    return AXError::apiDisabled;
  }
  ObserverId observeTextInserted(const ElementRef&, TextInsertedHandler) override { return 0; }
  void removeTextInsertedObserver(ObserverId) override {}

  bool trusted = false;
  int checks = 0;
  int prompts = 0;
};

class RecordingSystemLog final : public SystemLog {
 public:
  void write(const std::string& message) override { lines.push_back(message); }
  std::vector<std::string> lines;
};

class PermissionManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<PermissionManager> make() {
    auto manager = std::make_unique<PermissionManager>(accessibility, systemLog, scheduler);
    QObject::connect(manager.get(), &PermissionManager::hasAccessibilityPermissionChanged,
                     [this](bool value) { published.push_back(value); });
    return manager;
  }

  TrustAccessibility accessibility;
  RecordingSystemLog systemLog;
  ManualScheduler scheduler;
  std::vector<bool> published;
};

TEST_F(PermissionManagerTest, UntrustedRequestPromptsLogsAndPollsUntilGranted) {
  auto manager = make();
  EXPECT_FALSE(manager->hasAccessibilityPermission());
  scheduler.drain();
  EXPECT_FALSE(manager->hasAccessibilityPermission());
  EXPECT_EQ(published, std::vector<bool>{false});

  manager->requestAccessibilityPermission();
  // The prompt is queued behind the caller's work; the timer is already running.
  EXPECT_EQ(accessibility.prompts, 0);
  ASSERT_TRUE(manager->monitoringTimer().has_value());
  scheduler.drain();
  EXPECT_EQ(accessibility.prompts, 1);
  EXPECT_EQ(systemLog.lines, std::vector<std::string>{"requestAccessibilityPermission"});

  scheduler.advance(2000ms);
  EXPECT_FALSE(manager->hasAccessibilityPermission());
  EXPECT_TRUE(manager->monitoringTimer().has_value());

  accessibility.trusted = true;
  scheduler.advance(1999ms);
  EXPECT_FALSE(manager->hasAccessibilityPermission());
  scheduler.advance(1ms);
  EXPECT_TRUE(manager->hasAccessibilityPermission());
  EXPECT_FALSE(manager->monitoringTimer().has_value());
  EXPECT_EQ(scheduler.activeTimers(), 0u);

  // Once trusted, nothing checks again.
  const int checks = accessibility.checks;
  scheduler.advance(10s);
  EXPECT_EQ(accessibility.checks, checks);
}

TEST_F(PermissionManagerTest, SecondRequestReplacesTheTimer) {
  auto manager = make();
  scheduler.drain();
  manager->requestAccessibilityPermission();
  const auto first = manager->monitoringTimer();
  scheduler.advance(1000ms);
  manager->requestAccessibilityPermission();
  scheduler.drain();
  EXPECT_EQ(scheduler.activeTimers(), 1u);
  EXPECT_NE(manager->monitoringTimer(), first);
  EXPECT_EQ(accessibility.prompts, 2);

  // The new timer counts its 2.0 s from the second request.
  const int checks = accessibility.checks;
  scheduler.advance(1500ms);
  EXPECT_EQ(accessibility.checks, checks);
  scheduler.advance(500ms);
  EXPECT_EQ(accessibility.checks, checks + 1);
}

TEST_F(PermissionManagerTest, RequestWhenTrustedStartsNoTimerButStillPrompts) {
  accessibility.trusted = true;
  auto manager = make();
  scheduler.drain();
  ASSERT_TRUE(manager->hasAccessibilityPermission());
  manager->requestAccessibilityPermission();
  scheduler.drain();
  EXPECT_FALSE(manager->monitoringTimer().has_value());
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  EXPECT_EQ(accessibility.prompts, 1);
}

TEST_F(PermissionManagerTest, QueuedWorkOfAGoneManagerDoesNothing) {
  auto manager = make();
  manager->requestAccessibilityPermission();
  manager.reset();
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  scheduler.advance(5s);
  EXPECT_EQ(accessibility.prompts, 0);
  EXPECT_TRUE(published.empty());
}

}  // namespace
}  // namespace penwhisk
