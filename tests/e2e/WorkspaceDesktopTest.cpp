// The X11 workspace against the GTK and Qt target applications on the headless desktop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "DesktopSupport.h"
#include "X11TestSupport.h"
#include "capture/SystemHelper.h"
#include "platform/PlatformServices.h"
#include "platform/linux/PosixFileSystem.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XcbConnection.h"

namespace penwhisk {
namespace {

using e2e::TargetApp;
using Toolkit = TargetApp::Toolkit;
using Field = TargetApp::Field;

std::string applicationsDir() {
  return QDir::homePath().toStdString() + "/.local/share/applications";
}

void writeEntry(const std::string& id, const std::string& body) {
  std::filesystem::create_directories(applicationsDir());
  std::ofstream(applicationsDir() + "/" + id + ".desktop") << "[Desktop Entry]\nType=Application\n"
                                                           << body;
}

std::string executableFolder(std::int64_t pid) {
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe");
  return exe.parent_path().string();
}

std::pair<std::string, std::string> activeWmClass() {
  x11::XcbConnection x;
  const auto window = x11::activeClientWindow(x);
  if (!window) {
    return {};
  }
  return x11::wmClass(x, *window).value_or(std::pair<std::string, std::string>{});
}

/// Moves the active window so that the two targets do not overlap.
void moveActiveWindow(int x, int y) {
  ASSERT_TRUE(e2e::xdotool(
      {"getactivewindow", "windowmove", "--sync", QString::number(x), QString::number(y)}));
}

TEST(WorkspaceDesktop, IdentifiesTheTargetsByTheirDesktopEntries) {
  TargetApp gtk(Toolkit::gtk, Field::single, "gtk", "Workspace GTK");
  ASSERT_TRUE(gtk.waitActive());
  moveActiveWindow(20, 40);
  // The GTK target has no application id: its WM_CLASS is matched to an entry's
  // StartupWMClass. The Qt target's class is matched to an entry's file name.
  const auto [instance, cls] = activeWmClass();
  ASSERT_FALSE(cls.empty());
  writeEntry("org.penwhisk.GtkTarget",
             "Name=GTK Target\nName[de]=GTK-Ziel\nExec=/usr/bin/python3 app.py\nStartupWMClass=" +
                 cls + "\n");
  writeEntry("penwhisk_qt_text_app", "Name=Qt Target\nExec=penwhisk_qt_text_app %U\n");

  QtScreens screens;
  X11Workspace workspace(&screens);

  const std::optional<RunningApplication> front = workspace.frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, gtk.pid());
  EXPECT_EQ(front->bundleIdentifier, "org.penwhisk.GtkTarget");
  EXPECT_EQ(front->localizedName, "GTK Target");
  EXPECT_EQ(front->bundleURL, executableFolder(gtk.pid()));
  EXPECT_FALSE(workspace.processMapsLibrary(gtk.pid(), "libQt6Core"));

  TargetApp qt(Toolkit::qt, Field::single, "qt", "Workspace Qt");
  ASSERT_TRUE(qt.waitActive());
  moveActiveWindow(640, 500);
  const std::optional<RunningApplication> qtFront = workspace.frontmostApplication();
  ASSERT_TRUE(qtFront);
  EXPECT_EQ(qtFront->processIdentifier, qt.pid());
  EXPECT_EQ(qtFront->bundleIdentifier, "penwhisk_qt_text_app");
  EXPECT_EQ(qtFront->localizedName, "Qt Target");
  EXPECT_EQ(qtFront->bundleURL, executableFolder(qt.pid()));
  EXPECT_TRUE(workspace.processMapsLibrary(qt.pid(), "libQt6Core"));

  // Both are running; each is found by its pid.
  std::set<std::int64_t> running;
  for (const RunningApplication& app : workspace.runningApplications()) {
    running.insert(app.processIdentifier);
  }
  EXPECT_TRUE(running.count(gtk.pid()) == 1 && running.count(qt.pid()) == 1);
  EXPECT_EQ(workspace.runningApplication(gtk.pid()).value_or(RunningApplication{}).bundleIdentifier,
            "org.penwhisk.GtkTarget");
  EXPECT_FALSE(workspace.runningApplication(999999999));

  // The owner of the window under a point (bottom-left coordinates) is found by stacking and
  // geometry: the centre of each window, and nothing on the bare desktop.
  const double height = screens.screens().front().frame.height();
  const auto qtRect = e2e::activeWindowGeometry();
  ASSERT_TRUE(qtRect);
  const QPoint qtCentre = qtRect->center();
  EXPECT_EQ(
      workspace.windowOwnerProcessIdentifier(Point{double(qtCentre.x()), height - qtCentre.y()}),
      qt.pid());
  EXPECT_EQ(workspace.windowOwnerProcessIdentifier(Point{120, height - 120}), gtk.pid());
  EXPECT_FALSE(workspace.windowOwnerProcessIdentifier(Point{1270, height - 1010}));

  // Display names come from the entries.
  const std::vector<std::string> urls = workspace.applicationURLs("org.penwhisk.GtkTarget");
  ASSERT_EQ(urls.size(), 1U);
  const std::optional<ApplicationBundle> bundle = workspace.bundle(urls.front());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->infoDictionary.at("CFBundleName"), "GTK Target");
  EXPECT_EQ(bundle->infoDictionary.at("CFBundleExecutable"), "python3");

  // Activation hands the focus back to an application behind another one.
  EXPECT_TRUE(workspace.activateApplication(gtk.pid()));
  EXPECT_TRUE(e2e::waitUntil([&] {
    const auto app = workspace.frontmostApplication();
    return app && app->processIdentifier == gtk.pid();
  }));
  EXPECT_FALSE(workspace.activateApplication(999999999));
}

TEST(WorkspaceDesktop, LaunchingDesktopFileNamesOnlyTheProcessItWasMeantFor) {
  writeEntry("org.penwhisk.Launched", "Name=Launched\nExec=penwhisk_qt_text_app\n");
  const QString file = QString::fromStdString(applicationsDir() + "/org.penwhisk.Launched.desktop");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("GIO_LAUNCHED_DESKTOP_FILE", file);
  // The pid beside the variable is the shell's, which exec makes the target's.
  QProcess launched;
  launched.setProcessEnvironment(env);
  launched.start("/bin/sh",
                 {"-c", "export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec \"$0\" --window-title L",
                  PENWHISK_QT_TEXT_APP});
  ASSERT_TRUE(launched.waitForStarted());
  // A child that merely inherited the variables (wrong pid) is not that application.
  QProcess inherited;
  env.insert("GIO_LAUNCHED_DESKTOP_FILE_PID", "1");
  inherited.setProcessEnvironment(env);
  inherited.start(PENWHISK_QT_TEXT_APP, {"--window-title", "Inherited"});
  ASSERT_TRUE(inherited.waitForStarted());

  X11Workspace workspace;
  // The shell becomes the target when it execs.
  EXPECT_TRUE(e2e::waitUntil(
      [&] { return workspace.identify(launched.processId(), 0) == "org.penwhisk.Launched"; }));
  EXPECT_EQ(workspace.identify(inherited.processId(), 0), "penwhisk_qt_text_app");
  launched.kill();
  inherited.kill();
  launched.waitForFinished();
  inherited.waitForFinished();
}

TEST(WorkspaceDesktop, ElectronAndQtMarkersThroughTheCaptureRules) {
  // A program whose folder holds resources/app.asar is an Electron application.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString copy = folder.filePath("electronish");
  ASSERT_TRUE(QFile::copy(PENWHISK_QT_TEXT_APP, copy));
  QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner);
  ASSERT_TRUE(QDir(folder.path()).mkpath("resources"));
  QFile(folder.filePath("resources/app.asar")).open(QIODevice::WriteOnly);

  QProcess electronish;
  electronish.start(copy, {"--window-title", "Electronish"});
  ASSERT_TRUE(electronish.waitForStarted());
  ASSERT_TRUE(e2e::waitUntil([&] { return e2e::activeWindowPid() == electronish.processId(); },
                             std::chrono::seconds(20)));

  X11Workspace workspace;
  PosixFileSystem files;
  PlatformServices& services = platformServices();
  services.workspace = &workspace;
  services.fileSystem = &files;
  const std::optional<RunningApplication> app = workspace.frontmostApplication();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->bundleIdentifier, "electronish");
  EXPECT_TRUE(SystemHelper::shared().isElectronApp(app->bundleIdentifier));
  // It is a Qt program too: it maps QtCore.
  EXPECT_TRUE(SystemHelper::shared().isQtApp(app->bundleIdentifier));
  services = PlatformServices{};

  electronish.kill();
  electronish.waitForFinished();
}

}  // namespace
}  // namespace penwhisk

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
