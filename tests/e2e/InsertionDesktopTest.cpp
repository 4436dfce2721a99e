// Insertion through the capture core with the Linux adapters in place, when the user's
// clipboard holds several formats put there by a third program that then loses it: every
// format must come back byte for byte, also when the target stops answering for a while.
// (The accessibility suite covers the selection of the inserted range and rich text.)
#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "DesktopSupport.h"
#include "X11TestSupport.h"
#include "capture/SystemHelper.h"
#include "platform/PlatformServices.h"
#include "platform/QtScheduler.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/PosixFileSystem.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/SyntheticKeyLedger.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XTestKeySynthesizer.h"

namespace penwhisk {
namespace {

using e2e::TargetApp;
using Toolkit = TargetApp::Toolkit;
using Field = TargetApp::Field;

using e2e::ThirdPartyOwner;
const auto& kUserFormats = e2e::userClipboardFormats();

struct Row {
  Toolkit toolkit;
  Field field;
  const char* name;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// Moves the caret to the end of the field's "Hello world" and returns what the core reads there
// once it has caught up, or nothing.
std::optional<CursorInfo> caretAfterText(const Row& row) {
  if (!e2e::xdotool({"key", row.field == Field::single ? "End" : "ctrl+End"})) {
    return std::nullopt;
  }
  std::optional<CursorInfo> info;
  const bool read = e2e::waitUntil([&] {
    info = SystemHelper::shared().getCursorInfo();
    return info && info->focusedElement && info->textCursorPosition == 11;
  });
  return read ? info : std::nullopt;
}

class InsertAtCursor : public testing::TestWithParam<Row> {};

TEST_P(InsertAtCursor, EveryClipboardFormatComesBack) {
  const Row row = GetParam();
  ThirdPartyOwner owner(kUserFormats);
  ASSERT_TRUE(owner.waitReady());
  TargetApp app(row.toolkit, row.field, "Hello world", row.name);
  ASSERT_TRUE(app.waitActive());
  const std::optional<CursorInfo> info = caretAfterText(row);
  ASSERT_TRUE(info);

  bool done = false;
  SystemHelper::shared().insertTextAtCursor(" an answer", info->focusedElement,
                                            [&](InsertionOutcome) { done = true; });
  ASSERT_TRUE(e2e::waitUntil([&] { return done; }));
  EXPECT_TRUE(e2e::waitUntil([&] { return app.fieldText() == "Hello world an answer"; }))
      << app.fieldText().value_or("(none)");

  // The user's clipboard, every format, as the third program had it.
  for (const auto& [type, bytes] : kUserFormats) {
    EXPECT_EQ(e2e::clipboardAsReadByXclip(type), bytes) << type;
  }
}

// A target that is only slow (stopped for 1.5 s, longer than one accessibility call may take)
// still gets the answer: the caret read before the paste fails, but whether its application has
// the focus is known without asking it, and the paste lands once it runs again.
TEST_P(InsertAtCursor, ATargetThatStopsAnsweringForAWhileStillGetsTheAnswer) {
  const Row row = GetParam();
  ThirdPartyOwner owner(kUserFormats);
  ASSERT_TRUE(owner.waitReady());
  TargetApp app(row.toolkit, row.field, "Hello world", row.name);
  ASSERT_TRUE(app.waitActive());
  const std::optional<CursorInfo> info = caretAfterText(row);
  ASSERT_TRUE(info);

  const auto pid = static_cast<pid_t>(app.pid());
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  QTimer::singleShot(1500, [pid] { ::kill(pid, SIGCONT); });
  // The answer takes a moment to arrive: past what the adapter keeps of its last reads, so the
  // insertion's own reads go to the stopped target.
  e2e::waitUntil([] { return false; }, std::chrono::milliseconds(200));
  std::optional<InsertionOutcome> outcome;
  SystemHelper::shared().insertTextAtCursor(" an answer", info->focusedElement,
                                            [&](InsertionOutcome o) { outcome = o; });
  ASSERT_TRUE(e2e::waitUntil([&] { return outcome.has_value(); }));
  ::kill(pid, SIGCONT);
  EXPECT_EQ(outcome, InsertionOutcome::inserted);
  EXPECT_TRUE(e2e::waitUntil([&] { return app.fieldText() == "Hello world an answer"; }))
      << app.fieldText().value_or("(none)");
  for (const auto& [type, bytes] : kUserFormats) {
    EXPECT_EQ(e2e::clipboardAsReadByXclip(type), bytes) << type;
  }
  // Selected where the target said the answer landed.
  EXPECT_TRUE(e2e::waitUntil([&] {
    const std::optional<CursorInfo> after = SystemHelper::shared().getCursorInfo();
    return after && after->selectedTextRange == CFRange{11, 10};
  }));
}

INSTANTIATE_TEST_SUITE_P(Desktop, InsertAtCursor,
                         testing::Values(Row{Toolkit::gtk, Field::single, "GtkSingle"},
                                         Row{Toolkit::qt, Field::multi, "QtMulti"}),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace penwhisk

int main(int argc, char** argv) {
  // The entry point's configuration: Qt must not run glib's default context.
  qputenv("QT_NO_GLIB", "1");
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  penwhisk::QtScreens screens;
  penwhisk::AtspiAccessibility accessibility;
  penwhisk::X11Workspace workspace(&screens);
  penwhisk::QtPasteboard pasteboard;
  penwhisk::SyntheticKeyLedger ledger;
  penwhisk::XTestKeySynthesizer keys(&ledger);
  penwhisk::QtScheduler scheduler;
  penwhisk::PosixFileSystem files;
  penwhisk::PlatformServices& services = penwhisk::platformServices();
  services.screens = &screens;
  services.accessibility = &accessibility;
  services.workspace = &workspace;
  services.pasteboard = &pasteboard;
  services.keySynthesizer = &keys;
  services.scheduler = &scheduler;
  services.fileSystem = &files;
  const int result = RUN_ALL_TESTS();
  services = penwhisk::PlatformServices{};
  return result;
}
