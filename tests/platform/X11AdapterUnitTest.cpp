// The parts of the X11 adapters that need no X server: procfs facts on a fixture tree, desktop
// entries, key codes, the ledger of our own keys, the screen conversion, identification of
// processes from their files, and where a window's content starts inside its X window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "TempDir.h"
#include "platform/DesktopEntryFile.h"
#include "platform/fake/FakeEventMonitor.h"
#include "platform/linux/MacKeyCodes.h"
#include "platform/linux/ProcessInfo.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/SyntheticKeyLedger.h"
#include "platform/linux/X11WindowOrigin.h"
#include "platform/linux/X11Workspace.h"

namespace penwhisk {
namespace {

using penwhisk::testing::TempDir;
using penwhisk::testing::writeFile;
using namespace std::string_view_literals;

// Builds a fake /proc/<pid> under proc with an exe link whose target need not exist, a
// NUL-separated environ and a stat line; the stat's command name holds ") ", and counted after the
// last one, 4242 is field 22, the start time.
void makeProcess(const TempDir& proc, int pid, const std::string& exe,
                 const std::string& environ = {}) {
  const std::string dir = proc / std::to_string(pid);
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(exe, dir + "/exe");
  writeFile(dir + "/environ", environ);
  writeFile(dir + "/stat", std::to_string(pid) +
                               " (odd) name) S 1 1 1 0 -1 4194304 1 0 0 0 0 0 0 0 20 0 1 0 "
                               "4242 1000 10 0");
}

TEST(ProcessInfo, ReadsFactsFromProcfs) {
  TempDir proc;
  // The sv literal keeps the embedded NULs, which a plain string literal would cut at the first
  // one.
  makeProcess(proc, 10, "/opt/App/bin/app (deleted)",
              std::string("A=1\0GIO_LAUNCHED_DESKTOP_FILE=/x/y.desktop\0B=2\0"sv));
  writeFile(proc / "10/maps",
            "7f00-7f01 r-xp 0 08:01 1 /usr/lib/x86_64-linux-gnu/libQt6Core.so.6.4.2\n"
            "7f02-7f03 r--p 0 00:00 0 [heap]\n");
  const ProcessInfo info(proc.path());
  // The " (deleted)" suffix that the kernel adds to a removed executable's link is dropped.
  EXPECT_EQ(info.executablePath(10), "/opt/App/bin/app");
  EXPECT_EQ(info.environmentValue(10, "GIO_LAUNCHED_DESKTOP_FILE"), "/x/y.desktop");
  EXPECT_EQ(info.environmentValue(10, "B"), "2");
  EXPECT_FALSE(info.environmentValue(10, "GIO_LAUNCHED"));
  // The library name matches the start of the mapped file's name, so the versioned
  // libQt6Core.so.6.4.2 counts.
  EXPECT_TRUE(info.mapsLibrary(10, "libQt6Core"));
  EXPECT_FALSE(info.mapsLibrary(10, "libQt5Core"));
  // Only the file name counts, not a folder named like the library.
  EXPECT_FALSE(info.mapsLibrary(10, "x86_64"));
  // The command name holds ") ": fields are counted after the last one.
  EXPECT_EQ(info.startTime(10), 4242U);
  EXPECT_FALSE(info.executablePath(11));
  EXPECT_FALSE(info.startTime(-1));
}

TEST(ProcessInfo, FlatpakIdFromItsInfoFileOrItsCgroup) {
  TempDir proc;
  // Pid 20 has an info file with a decoy name in another group, 21 only a flatpak cgroup scope, 22
  // a cgroup of no flatpak, and 23 a name that is a path.
  makeProcess(proc, 20, "/app/bin/editor");
  writeFile(proc / "20/root/.flatpak-info",
            "[Instance]\nname=wrong.Group\n[Application]\nname=org.example.Editor\n");
  makeProcess(proc, 21, "/app/bin/chat");
  writeFile(proc / "21/cgroup", "0::/user.slice/app-flatpak-com.example.Chat-12345.scope\n");
  makeProcess(proc, 22, "/usr/bin/plain");
  writeFile(proc / "22/cgroup", "0::/user.slice/app-org.gnome.Terminal.slice/vte-spawn.scope\n");
  makeProcess(proc, 23, "/app/bin/evil");
  writeFile(proc / "23/root/.flatpak-info", "[Application]\nname=../../etc/passwd\n");
  const ProcessInfo info(proc.path());
  // Only the name in the Application group counts; from the cgroup, the id is what sits between
  // app-flatpak- and the trailing number.
  EXPECT_EQ(info.flatpakApplicationId(20), "org.example.Editor");
  EXPECT_EQ(info.flatpakApplicationId(21), "com.example.Chat");
  EXPECT_FALSE(info.flatpakApplicationId(22));
  // A name that climbs out as a path is not taken as an id.
  EXPECT_FALSE(info.flatpakApplicationId(23));
}

TEST(DesktopEntryFile, MainGroupLocalizedNamesEscapesAndExec) {
  const DesktopEntryFile entry = DesktopEntryFile::parse(
      "# comment\n[Desktop Entry]\nName=Editor\nName[de]=Bearbeiter\nName[de_CH]=Editor CH\n"
      "Name[sr@latin]=Urednik\nComment=Line\\sone\\ntwo\nExec=\"/opt/My App/run\" %U\n"
      "[Desktop Action New]\nName=New Window\n");
  // Only keys of the Desktop Entry group are read, so the action's Name does not replace Editor.
  EXPECT_TRUE(entry.hasMainGroup());
  EXPECT_EQ(entry.value("Name"), "Editor");
  // \s becomes a space and \n a newline.
  EXPECT_EQ(entry.value("Comment"), "Line one\ntwo");
  // The quoted Exec path keeps its space, and the executable is its last component.
  EXPECT_EQ(entry.executableName(), "run");
  const std::vector<std::pair<std::string, std::string>> locales = {{"de_CH.UTF-8", "Editor CH"},
                                                                    {"de_AT.UTF-8", "Bearbeiter"},
                                                                    {"sr_RS@latin", "Urednik"},
                                                                    {"fr_FR", "Editor"},
                                                                    {"C", "Editor"},
                                                                    {"", "Editor"}};
  // The encoding is ignored and a missing country falls back: de_CH finds Name[de_CH], de_AT finds
  // Name[de], sr_RS@latin finds Name[sr@latin], and fr_FR, C and the empty locale get the plain
  // Name.
  for (const auto& [locale, name] : locales) {
    EXPECT_EQ(entry.localizedValue("Name", locale), name) << locale;
  }
  // A key before the first group is ignored, and the executable is the first word of Exec even
  // when that word is env.
  EXPECT_EQ(DesktopEntryFile::parse("Exec=env FOO=1 app\n[Desktop Entry]\nExec=env FOO=1 app\n")
                .executableName(),
            "env");
  EXPECT_FALSE(DesktopEntryFile::parse("[Other]\nName=x\n").hasMainGroup());
}

TEST(MacKeyCodes, KeysymsAndCodesBothWays) {
  EXPECT_EQ(macKeyCodeForKeysym(0x2f /* slash */), 44);
  EXPECT_EQ(macKeyCodeForKeysym('v'), 9);
  // Upper and lower case share a key code, and a keysym with no code gives none.
  EXPECT_EQ(macKeyCodeForKeysym('V'), 9);
  EXPECT_EQ(macKeyCodeForKeysym('a'), 0);
  EXPECT_EQ(macKeyCodeForKeysym(0xff08 /* BackSpace */), 51);
  EXPECT_FALSE(macKeyCodeForKeysym(0x3f /* question */));
  EXPECT_EQ(keysymForMacKeyCode(9), 'v');
  EXPECT_EQ(keysymForMacKeyCode(51), 0xff08U);
  EXPECT_FALSE(keysymForMacKeyCode(10));
}

TEST(SyntheticKeyLedger, ConsumesEachNotedKeyOnceWithinItsLifetime) {
  SyntheticKeyLedger ledger;
  const auto t0 = SyntheticKeyLedger::Clock::now();
  // Key 22 is noted as pressed twice and released once; each matching consume uses up one note, so
  // the third press is the user's.
  ledger.expect(22, true, t0);
  ledger.expect(22, false, t0);
  ledger.expect(22, true, t0);
  EXPECT_FALSE(ledger.consume(23, true, t0));
  EXPECT_TRUE(ledger.consume(22, true, t0));
  EXPECT_TRUE(ledger.consume(22, true, t0));
  EXPECT_FALSE(ledger.consume(22, true, t0));
  // A noted release that never came back expires: the user's later key is the user's.
  EXPECT_FALSE(
      ledger.consume(22, false, t0 + SyntheticKeyLedger::kLifetime + std::chrono::milliseconds(1)));
}

TEST(QtScreens, TopLeftToBottomLeft) {
  // A 1280 × 1024 primary screen; a second one to its right, 768 high, top-aligned.
  EXPECT_EQ(QtScreens::toBottomLeft(QRect(0, 0, 1280, 1024), 1024), Rect(0, 0, 1280, 1024));
  // The y axis is flipped against the height given last: 1024 − (0 + 994) = 30 here, and 1024 − (0
  // + 768) = 256 for the second screen.
  EXPECT_EQ(QtScreens::toBottomLeft(QRect(0, 0, 1280, 994), 1024), Rect(0, 30, 1280, 994));
  EXPECT_EQ(QtScreens::toBottomLeft(QRect(1280, 0, 1024, 768), 1024), Rect(1280, 256, 1024, 768));
}

TEST(X11WorkspaceFiles, IdentifiesWithoutWindows) {
  TempDir proc;
  TempDir apps;
  writeFile(apps / "org.example.Editor.desktop", "[Desktop Entry]\nName=Editor\n");
  writeFile(apps / "kde4/kate.desktop",
            "[Desktop Entry]\nName=Kate\nName[de]=Kate DE\nExec=/usr/bin/kate -b %U\n");
  makeProcess(proc, 30, "/app/bin/editor");
  writeFile(proc / "30/root/.flatpak-info", "[Application]\nname=org.example.Editor\n");
  const std::string launched = apps / "kde4/kate.desktop";
  makeProcess(proc, 31, "/usr/bin/kate",
              "GIO_LAUNCHED_DESKTOP_FILE=" + launched + std::string(1, '\0') +
                  "GIO_LAUNCHED_DESKTOP_FILE_PID=31");
  // A shell started from that application inherits its variables, with its pid.
  makeProcess(proc, 32, "/usr/bin/bash",
              "GIO_LAUNCHED_DESKTOP_FILE=" + launched + std::string(1, '\0') +
                  "GIO_LAUNCHED_DESKTOP_FILE_PID=31");

  X11Workspace workspace({apps.path()}, proc.path(), nullptr);
  // A flatpak is named by its id. A process whose launch variables carry its own pid is named by
  // its desktop file id, in which the subfolder becomes a kde4- prefix. The shell, whose variables
  // carry another pid, is named by its executable, and an unknown pid gives an empty string.
  EXPECT_EQ(workspace.identify(30, 0), "org.example.Editor");
  EXPECT_EQ(workspace.identify(31, 0), "kde4-kate");
  EXPECT_EQ(workspace.identify(32, 0), "bash");
  EXPECT_EQ(workspace.identify(33, 0), "");

  // The desktop file id leads back to its one file, read as a bundle whose Name and first Exec
  // word become CFBundleName and CFBundleExecutable.
  const std::vector<std::string> urls = workspace.applicationURLs("kde4-kate");
  ASSERT_EQ(urls.size(), 1U);
  const std::optional<ApplicationBundle> bundle = workspace.bundle(urls.front());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->infoDictionary.at("CFBundleName"), "Kate");
  EXPECT_EQ(bundle->infoDictionary.at("CFBundleExecutable"), "kate");
  EXPECT_FALSE(workspace.bundle(apps / "missing.desktop"));
  EXPECT_FALSE(workspace.bundle(proc.path()));
}

TEST(X11WindowOrigin, ContentStartsPastTheClientSideFrame) {
  struct Case {
    const char* what;
    Size window;
    x11::FrameExtents frame;
    Size content;
    Point offset;
  };
  // The resize border is centred, (700 − 690) / 2 = 5 each way. The shadow is uneven, so its 46
  // pixels in each direction are not halved, and the announced extents give 23 across and 14 down.
  // Content larger than the window gives no negative offset.
  const Case cases[] = {
      {"framed by the window manager", {800, 600}, {}, {800, 600}, {0, 0}},
      // GTK 4 without a compositor: a resize border around the content, no frame property.
      {"resize border", {700, 520}, {}, {690, 510}, {5, 5}},
      // With a compositor: an uneven shadow announced in _GTK_FRAME_EXTENTS.
      {"shadow", {746, 556}, {23, 23, 14, 32}, {700, 510}, {23, 14}},
      {"content larger than the window", {400, 300}, {}, {420, 310}, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(x11::contentOffset(c.window, c.frame, c.content), c.offset) << c.what;
  }
}

TEST(FakeEventMonitor, DeliversByMaskUntilRemoved) {
  FakeEventMonitor monitor;
  std::vector<std::uint32_t> seen;
  const auto id =
      monitor.addGlobalMonitor(0x240040E, [&](const GlobalEvent& e) { seen.push_back(e.type); });
  ASSERT_TRUE(id);
  for (std::uint32_t type : {1U, 2U, 3U, 5U, 10U, 22U, 25U}) {
    GlobalEvent event;
    event.type = type;
    monitor.deliver(event);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3, 10, 22, 25}));
  monitor.removeMonitor(*id);
  GlobalEvent click;
  click.type = GlobalEvent::leftMouseDown;
  monitor.deliver(click);
  EXPECT_EQ(seen.size(), 6U);
}

}  // namespace
}  // namespace penwhisk
