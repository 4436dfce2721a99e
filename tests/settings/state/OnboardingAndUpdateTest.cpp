#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/FakeUpdater.h"
#include "platform/fake/FakeUserDefaults.h"
#include "settings/state/OnboardingManager.h"
#include "settings/state/UpdateManager.h"

namespace penwhisk {
namespace {

TEST(OnboardingManagerTest, CompletionIsWrittenOnEveryAssignmentAndReadBack) {
  FakeUserDefaults defaults;
  {
    OnboardingManager manager(defaults);
    EXPECT_FALSE(manager.isOnboardingComplete());
    EXPECT_EQ(manager.currentStep(), 1);
    manager.setCurrentStep(3);
    manager.setIsOnboardingComplete(true);
    EXPECT_EQ(defaults.boolean("isOnboardingComplete"), true);
  }
  {
    OnboardingManager nextLaunch(defaults);
    EXPECT_TRUE(nextLaunch.isOnboardingComplete());
    EXPECT_EQ(nextLaunch.currentStep(), 1);  // the step is never stored
    nextLaunch.setIsOnboardingComplete(false);
    EXPECT_EQ(defaults.boolean("isOnboardingComplete"), false);
  }
  defaults.values["isOnboardingComplete"] = std::string("yes");  // wrong type reads as absent
  EXPECT_FALSE(OnboardingManager(defaults).isOnboardingComplete());
}

TEST(UpdateManagerTest, OffersOnlyAVersionNewerThanTheRunningOne) {
  struct Case {
    UpdaterState state;
    bool available;
    std::string latest;
  };
  const std::vector<Case> cases = {
      {{false, std::nullopt}, false, ""},
      {{true, std::nullopt}, false, ""},  // able to check is not an update
      {{true, "1.2.0"}, false, ""},
      {{true, "1.2"}, false, ""},
      {{true, "1.1.9"}, false, ""},
      {{true, "1.2.1"}, true, "1.2.1"},
      {{true, "v1.10.0"}, true, "v1.10.0"},
      {{false, "2.0"}, true, "2.0"},
      {{true, "not a version"}, false, ""},
      {{true, ""}, false, ""},
  };
  for (const Case& c : cases) {
    FakeUpdater updater;
    updater.current = c.state;
    UpdateManager manager(updater, "1.2.0");
    EXPECT_EQ(manager.isUpdateAvailable(), c.available) << c.state.feedVersion.value_or("-");
    EXPECT_EQ(manager.latestVersion(), c.latest) << c.state.feedVersion.value_or("-");
  }
}

TEST(UpdateManagerTest, FollowsTheUpdaterAndNeverShowsAnOfferWithoutAVersion) {
  FakeUpdater updater;
  std::vector<std::string> seen;  // the menu label after each change
  UpdateManager manager(updater, "0.1.0");
  EXPECT_EQ(updater.startCount, 1);
  EXPECT_TRUE(updater.hasHandler());
  const auto label = [&] {
    seen.push_back(manager.isUpdateAvailable() ? "Update to " + manager.latestVersion()
                                               : "Check for Updates…");
  };
  QObject::connect(&manager, &UpdateManager::isUpdateAvailableChanged, label);
  QObject::connect(&manager, &UpdateManager::latestVersionChanged, label);

  updater.publish({true, "0.2.0"});
  updater.publish({true, "0.3.0"});
  updater.publish({true, std::nullopt});
  for (const std::string& text : seen) {
    EXPECT_NE(text, "Update to ");
  }
  EXPECT_EQ(seen.back(), "Check for Updates…");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Update to 0.3.0"), seen.end());

  manager.checkForUpdates();
  EXPECT_EQ(updater.checkCount, 1);
}

TEST(UpdateManagerTest, StopsFollowingWhenGone) {
  FakeUpdater updater;
  { UpdateManager manager(updater, "1.0"); }
  EXPECT_FALSE(updater.hasHandler());
  updater.publish({true, "9.0"});  // must not reach the destroyed manager
}

TEST(CompareVersionsTest, NumericComponentOrder) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<std::strong_ordering> order;
  };
  const std::vector<Case> cases = {
      {"1.10", "1.9", std::strong_ordering::greater},
      {"1.2", "1.2.0", std::strong_ordering::equal},
      {"1.2.0.1", "1.2", std::strong_ordering::greater},
      {"v2", "1.99", std::strong_ordering::greater},
      {"1.3-beta", "1.3", std::strong_ordering::equal},
      {"0.9", "0.10", std::strong_ordering::less},
      {"abc", "1.0", std::nullopt},
      {"", "1.0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace penwhisk
