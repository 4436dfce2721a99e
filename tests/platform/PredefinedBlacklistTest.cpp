#include "settings/PredefinedBlacklist.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace penwhisk {
namespace {

TEST(PredefinedBlacklistTest, KeepsTheThirteenIdentifiersInOrderWithPlainDesktopIds) {
  const std::vector<std::string_view> expected = {"com.apple.finder",
                                                  "com.apple.dt.Xcode",
                                                  "com.microsoft.VSCode",
                                                  "com.todesktop.230313mzl4w4u92",
                                                  "dev.zed.Zed",
                                                  "com.openai.chat",
                                                  "ai.elementlabs.lmstudio",
                                                  "com.microsoft.rdc.macos",
                                                  "com.figma.Desktop",
                                                  "com.2X.Client.Mac",
                                                  "com.raycast.macos",
                                                  "com.devolutions.remotedesktopmanager",
                                                  "com.obsproject.obs-studio"};
  std::vector<std::string_view> actual;
  std::set<std::string_view> desktopIds;
  for (const auto& entry : predefinedBlacklistEntries()) {
    actual.push_back(entry.bundleId);
    for (const auto id : entry.linuxDesktopIds) {
      // Ids, not file names, and each belongs to one entry only.
      EXPECT_FALSE(id.empty());
      EXPECT_EQ(id.find('/'), std::string_view::npos) << id;
      EXPECT_FALSE(id.ends_with(".desktop")) << id;
      // The store checks the bundle identifier itself first; listing it again would add it twice.
      EXPECT_NE(id, entry.bundleId);
      EXPECT_TRUE(desktopIds.insert(id).second) << id;
    }
  }
  EXPECT_EQ(actual, expected);
  // The file manager stands in for the Finder, which every Mac has.
  EXPECT_FALSE(predefinedBlacklistEntries().front().linuxDesktopIds.empty());
}

}  // namespace
}  // namespace penwhisk
