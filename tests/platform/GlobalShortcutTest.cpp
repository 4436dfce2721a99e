#include <gtest/gtest.h>

#include "platform/GlobalShortcut.h"
#include "platform/fake/FakeKeyGrabber.h"
#include "platform/fake/FakeUserDefaults.h"

namespace penwhisk {
namespace {

TEST(GlobalShortcutTest, NoCombinationMeansNoGrabAndNoCall) {
  FakeUserDefaults defaults;
  FakeKeyGrabber grabber;
  GlobalShortcut shortcut("invokeCursorMenu", defaults, grabber);
  int calls = 0;
  shortcut.onKeyUp([&calls] { ++calls; });
  grabber.releaseKey();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(grabber.grabs.empty());
  EXPECT_EQ(shortcut.combination(), "");
}

TEST(GlobalShortcutTest, RecordedLaterReachesTheHandlerRegisteredAtLaunch) {
  FakeUserDefaults defaults;
  FakeKeyGrabber grabber;
  GlobalShortcut shortcut("invokeCursorMenu", defaults, grabber);
  int calls = 0;
  shortcut.onKeyUp([&calls] { ++calls; });
  EXPECT_EQ(shortcut.setCombination("Ctrl+Shift+Space"), KeyGrabber::Result::ok);
  grabber.releaseKey();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(defaults.string("KeyboardShortcuts_invokeCursorMenu"), "Ctrl+Shift+Space");

  // A later start grabs the stored combination at once.
  FakeKeyGrabber nextGrabber;
  GlobalShortcut again("invokeCursorMenu", defaults, nextGrabber);
  EXPECT_EQ(nextGrabber.grabbed, "Ctrl+Shift+Space");
  EXPECT_EQ(again.launchResult(), KeyGrabber::Result::ok);

  // Taken by another program before the next start: reported, still stored.
  FakeKeyGrabber takenGrabber;
  takenGrabber.heldElsewhere = {"Ctrl+Shift+Space"};
  GlobalShortcut taken("invokeCursorMenu", defaults, takenGrabber);
  EXPECT_EQ(taken.launchResult(), KeyGrabber::Result::alreadyHeld);
  EXPECT_EQ(taken.combination(), "Ctrl+Shift+Space");
}

TEST(GlobalShortcutTest, CombinationHeldElsewhereIsReportedAndTheOldOneStays) {
  FakeUserDefaults defaults;
  FakeKeyGrabber grabber;
  grabber.heldElsewhere = {"Ctrl+Alt+T"};
  GlobalShortcut shortcut("invokeCursorMenu", defaults, grabber);
  ASSERT_EQ(shortcut.setCombination("Meta+K"), KeyGrabber::Result::ok);
  EXPECT_EQ(shortcut.setCombination("Ctrl+Alt+T"), KeyGrabber::Result::alreadyHeld);
  EXPECT_EQ(shortcut.combination(), "Meta+K");
  EXPECT_EQ(grabber.grabbed, "Meta+K");
  EXPECT_EQ(shortcut.setCombination(""), KeyGrabber::Result::ok);
  EXPECT_FALSE(defaults.object("KeyboardShortcuts_invokeCursorMenu"));
}

TEST(GlobalShortcutTest, ACombinationNeedsCtrlAltOrSuper) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"Ctrl+K", true},      {"Alt+Space", true}, {"Meta+J", true},   {"Ctrl+Shift+K", true},
      {"Shift+Alt+K", true}, {"Ctrl++", true},    {"A", false},       {"Shift+A", false},
      {"F5", false},         {"+", false},        {"Shift++", false}, {"Ctrl", false},
  };
  for (const auto& [combination, expected] : cases) {
    EXPECT_EQ(hasCommandModifier(combination), expected) << combination;
  }

  FakeUserDefaults defaults;
  FakeKeyGrabber grabber;
  GlobalShortcut shortcut("invokeCursorMenu", defaults, grabber);
  ASSERT_EQ(shortcut.setCombination("Ctrl+K"), KeyGrabber::Result::ok);
  EXPECT_EQ(shortcut.setCombination("K"), KeyGrabber::Result::noModifier);
  EXPECT_EQ(shortcut.combination(), "Ctrl+K");
  EXPECT_EQ(grabber.grabbed, "Ctrl+K");

  // One stored by an older version is reported and never grabbed.
  defaults.set("KeyboardShortcuts_invokeCursorMenu", std::string("K"));
  FakeKeyGrabber nextGrabber;
  GlobalShortcut again("invokeCursorMenu", defaults, nextGrabber);
  EXPECT_EQ(again.launchResult(), KeyGrabber::Result::noModifier);
  EXPECT_TRUE(nextGrabber.grabs.empty());
}

}  // namespace
}  // namespace penwhisk
