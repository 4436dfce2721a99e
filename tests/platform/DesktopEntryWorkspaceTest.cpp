#include "platform/linux/DesktopEntryWorkspace.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TempDir.h"

namespace penwhisk {
namespace {

using testing::TempDir;
using testing::writeFile;

constexpr const char* kEntry = "[Desktop Entry]\nType=Application\nName=App\nExec=app\n";

// A user dir, two system dirs and a flatpak export dir, highest precedence first.
class DesktopEntryWorkspaceTest : public ::testing::Test {
 protected:
  std::string user(const std::string& file) const { return m_temp / ("home/applications/" + file); }
  std::string local(const std::string& file) const {
    return m_temp / ("usr-local/applications/" + file);
  }
  std::string system(const std::string& file) const {
    return m_temp / ("usr/applications/" + file);
  }
  std::string flatpak(const std::string& file) const {
    return m_temp / ("flatpak/exports/share/applications/" + file);
  }

  DesktopEntryWorkspace workspace() const {
    return DesktopEntryWorkspace({user(""), local(""), system(""), flatpak("")});
  }

  TempDir m_temp;
};

TEST_F(DesktopEntryWorkspaceTest, FindsEntriesInEveryDirInPrecedenceOrder) {
  writeFile(system("org.gnome.Nautilus.desktop"), kEntry);
  writeFile(user("code.desktop"), kEntry);
  writeFile(system("code.desktop"), kEntry);
  std::filesystem::create_directories(local(""));
  // Flatpak exports are symlinks into the application's installation.
  writeFile(m_temp / "flatpak/app/com.obsproject.Studio.desktop", kEntry);
  std::filesystem::create_directories(flatpak(""));
  std::filesystem::create_symlink(m_temp / "flatpak/app/com.obsproject.Studio.desktop",
                                  flatpak("com.obsproject.Studio.desktop"));

  const auto ws = workspace();
  EXPECT_EQ(ws.applicationURLs("org.gnome.Nautilus"),
            std::vector<std::string>{system("org.gnome.Nautilus.desktop")});
  EXPECT_EQ(ws.applicationURLs("code"),
            (std::vector<std::string>{user("code.desktop"), system("code.desktop")}));
  EXPECT_EQ(ws.applicationURLs("com.obsproject.Studio"),
            std::vector<std::string>{flatpak("com.obsproject.Studio.desktop")});
}

TEST_F(DesktopEntryWorkspaceTest, MissingOrUnusableIdsFindNothing) {
  writeFile(system("zed.desktop"), kEntry);
  std::filesystem::create_directories(system("zed.desktop.d"));
  writeFile(m_temp / "secret.desktop", kEntry);                // outside every applications dir
  std::filesystem::create_directories(system("dir.desktop"));  // not a file

  const auto ws = workspace();
  for (const char* id :
       {"dev.zed.Zed", "", "zed.desktop", "dir", "../secret", "..-..-secret", "-zed", "/zed"}) {
    EXPECT_TRUE(ws.applicationURLs(id).empty()) << id;
  }
  EXPECT_TRUE(DesktopEntryWorkspace({m_temp / "does-not-exist"}).applicationURLs("zed").empty());
}

TEST_F(DesktopEntryWorkspaceTest, HiddenEntryHidesItselfAndLowerOnes) {
  writeFile(user("cursor.desktop"), "[Desktop Entry]\nName=Cursor\nHidden = true\n");
  writeFile(system("cursor.desktop"), kEntry);
  writeFile(system("nemo.desktop"), "[Desktop Entry]\nHidden=true\n");
  writeFile(system("caja.desktop"), "[Desktop Entry]\nHidden=false\n");
  writeFile(system("nautilus.desktop"), "[Desktop Entry]\nHidden=1\n");
  // Only the main group counts; an action's keys are not the entry's.
  writeFile(system("thunar.desktop"),
            std::string(kEntry) + "[Desktop Action New]\nName=New\nHidden=true\n");
  writeFile(user("pcmanfm.desktop"), kEntry);
  writeFile(system("pcmanfm.desktop"), "[Desktop Entry]\nHidden=true\n");

  const auto ws = workspace();
  EXPECT_TRUE(ws.applicationURLs("cursor").empty());
  EXPECT_TRUE(ws.applicationURLs("nemo").empty());
  EXPECT_TRUE(ws.applicationURLs("nautilus").empty());
  EXPECT_EQ(ws.applicationURLs("caja"), std::vector<std::string>{system("caja.desktop")});
  EXPECT_EQ(ws.applicationURLs("thunar"), std::vector<std::string>{system("thunar.desktop")});
  EXPECT_EQ(ws.applicationURLs("pcmanfm"), std::vector<std::string>{user("pcmanfm.desktop")});
}

TEST_F(DesktopEntryWorkspaceTest, SubdirectoriesMapSlashesToDashes) {
  writeFile(system("kde4/kate.desktop"), kEntry);
  writeFile(user("vendor/tools/remote-viewer.desktop"), kEntry);
  writeFile(system("lm-studio.desktop"), kEntry);

  const auto ws = workspace();
  EXPECT_EQ(ws.applicationURLs("kde4-kate"), std::vector<std::string>{system("kde4/kate.desktop")});
  EXPECT_EQ(ws.applicationURLs("vendor-tools-remote-viewer"),
            std::vector<std::string>{user("vendor/tools/remote-viewer.desktop")});
  EXPECT_EQ(ws.applicationURLs("lm-studio"), std::vector<std::string>{system("lm-studio.desktop")});
  EXPECT_TRUE(ws.applicationURLs("kate").empty());
  EXPECT_TRUE(ws.applicationURLs("kde4").empty());
}

class ScopedEnv final {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
      m_old = old;
    }
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(DesktopEntryWorkspaceDirsTest, FollowXdgVariablesThenFlatpakExports) {
  const ScopedEnv home("HOME", "/home/u");
  const std::vector<std::string> flatpakDirs = {
      "/home/u/.local/share/flatpak/exports/share/applications",
      "/var/lib/flatpak/exports/share/applications"};
  {
    const ScopedEnv dataHome("XDG_DATA_HOME", nullptr);
    const ScopedEnv dataDirs("XDG_DATA_DIRS", nullptr);
    auto expected =
        std::vector<std::string>{"/home/u/.local/share/applications",
                                 "/usr/local/share/applications", "/usr/share/applications"};
    expected.insert(expected.end(), flatpakDirs.begin(), flatpakDirs.end());
    EXPECT_EQ(DesktopEntryWorkspace::defaultApplicationDirs(), expected);
  }
  {
    const ScopedEnv dataHome("XDG_DATA_HOME", "/data/home/");
    // Relative entries are ignored; a flatpak dir already listed keeps its place.
    const ScopedEnv dataDirs("XDG_DATA_DIRS",
                             "/var/lib/flatpak/exports/share/:relative::/opt/share");
    EXPECT_EQ(DesktopEntryWorkspace::defaultApplicationDirs(),
              (std::vector<std::string>{"/data/home/applications",
                                        "/var/lib/flatpak/exports/share/applications",
                                        "/opt/share/applications", flatpakDirs[0]}));
  }
}

}  // namespace
}  // namespace penwhisk
