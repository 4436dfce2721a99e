// The key synthesizer and the clipboard adapter on the headless desktop: Ctrl+V into GTK and
// Qt fields while the user still holds Shift, and the user's clipboard (several formats put
// there by a third program) saved and restored around an insertion.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "DesktopSupport.h"
#include "X11TestSupport.h"
#include "capture/SystemHelper.h"
#include "platform/PlatformServices.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/XTestKeySynthesizer.h"

// Xlib last: its macros (Bool, Status, None) break Qt and GoogleTest headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace penwhisk {
namespace {

using e2e::TargetApp;
using Toolkit = TargetApp::Toolkit;
using Field = TargetApp::Field;

using e2e::ThirdPartyOwner;
const auto& kUserFormats = e2e::userClipboardFormats();

void pasteKeystroke(XTestKeySynthesizer& keys) {
  ASSERT_TRUE(
      keys.postKeyboardEvent(KeySynthesizer::kKeyCodeV, true, KeySynthesizer::kCommandFlag));
  ASSERT_TRUE(
      keys.postKeyboardEvent(KeySynthesizer::kKeyCodeV, false, KeySynthesizer::kCommandFlag));
}

struct Target {
  Toolkit toolkit;
  Field field;
  const char* name;
};
const std::vector<Target> kTargets = {{Toolkit::gtk, Field::single, "GtkSingle"},
                                      {Toolkit::gtk, Field::multi, "GtkMulti"},
                                      {Toolkit::qt, Field::single, "QtSingle"},
                                      {Toolkit::qt, Field::multi, "QtMulti"}};
std::string targetName(const testing::TestParamInfo<Target>& info) {
  return info.param.name;
}

class PasteWhileShiftHeld : public testing::TestWithParam<Target> {};

TEST_P(PasteWhileShiftHeld, ArrivesAsCtrlV) {
  TargetApp app(GetParam().toolkit, GetParam().field, "", GetParam().name);
  ASSERT_TRUE(app.waitActive());
  QtPasteboard board;
  board.clearContents();
  ASSERT_TRUE(board.setString("pasted"));

  XTestKeySynthesizer keys;
  ASSERT_TRUE(keys.available());
  // Shift of the user's shortcut is still down when the keystroke goes out.
  ASSERT_TRUE(e2e::xdotool({"keydown", "shift"}));
  pasteKeystroke(keys);
  EXPECT_TRUE(e2e::waitUntil([&] { return app.fieldText() == "pasted"; }))
      << app.fieldText().value_or("(none)");
  e2e::xdotool({"keyup", "shift"});
}
INSTANTIATE_TEST_SUITE_P(Desktop, PasteWhileShiftHeld, testing::ValuesIn(kTargets), targetName);

TEST(KeySynthesizerDesktop, KeyMissingFromTheKeyboardBorrowsASpareKeycode) {
  TargetApp app(Toolkit::gtk, Field::single, "", "Spare keycode");
  ASSERT_TRUE(app.waitActive());
  QtPasteboard board;
  board.clearContents();
  ASSERT_TRUE(board.setString("borrowed"));

  // Take V off the keyboard for the time of the test.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode v = XKeysymToKeycode(display, XK_v);
  ASSERT_NE(v, 0);
  int perCode = 0;
  KeySym* saved = XGetKeyboardMapping(display, v, 1, &perCode);
  std::vector<KeySym> none(static_cast<std::size_t>(perCode), NoSymbol);
  XChangeKeyboardMapping(display, v, perCode, none.data(), 1);
  XSync(display, False);
  {
    XTestKeySynthesizer keys;
    pasteKeystroke(keys);
    EXPECT_TRUE(e2e::waitUntil([&] { return app.fieldText() == "borrowed"; }));
  }
  // The borrowed keycode is cleared again: no key gives "v" until V's own comes back.
  XSync(display, False);
  int min = 0;
  int max = 0;
  XDisplayKeycodes(display, &min, &max);
  int perCodeAll = 0;
  KeySym* all = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &perCodeAll);
  int withV = 0;
  for (int i = 0; i < (max - min + 1) * perCodeAll; ++i) {
    withV += all[i] == XK_v ? 1 : 0;
  }
  XFree(all);
  EXPECT_EQ(withV, 0);
  XChangeKeyboardMapping(display, v, perCode, saved, 1);
  XSync(display, False);
  XFree(saved);
  XCloseDisplay(display);
}

TEST(PasteboardDesktop, EveryFormatOfAThirdProgramIsSavedAndRestored) {
  ThirdPartyOwner owner(kUserFormats);
  ASSERT_TRUE(owner.waitReady());
  QtPasteboard board;
  PlatformServices& services = platformServices();
  services.pasteboard = &board;

  const std::optional<std::vector<PasteboardItem>> items = board.pasteboardItems();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1U);
  for (const std::string& type : items->front().types) {
    EXPECT_NE(type.find('/'), std::string::npos) << type;
  }
  for (const auto& [type, bytes] : kUserFormats) {
    const std::string* read = items->front().dataForType(type);
    ASSERT_NE(read, nullptr) << type;
    EXPECT_EQ(*read, bytes) << type;
  }

  SavedPasteboard saved = SystemHelper::shared().savePasteboardContents();
  SystemHelper::shared().copyToPasteboard(std::string("the answer"));
  EXPECT_EQ(e2e::clipboardAsReadByXclip("text/plain"), "the answer");
  // The third program lost the clipboard and may be gone (this one quits when it notices, which
  // takes long on a loaded one-core run): end it, so the saved copy is all there is.
  ASSERT_TRUE(e2e::waitUntil([&] { return !owner.running(); }, std::chrono::seconds(2)) ||
              owner.end());

  SystemHelper::shared().restorePasteboardContents(saved);
  saved.clear();  // the restored contents do not depend on the saved copy
  for (const auto& [type, bytes] : kUserFormats) {
    EXPECT_EQ(e2e::clipboardAsReadByXclip(type), bytes) << type;
  }
  // A GTK entry reads UTF8_STRING: the plain text is offered under it too.
  EXPECT_EQ(e2e::clipboardAsReadByXclip("UTF8_STRING"), "the user's text");
  services = PlatformServices{};
}

TEST(PasteboardDesktop, RichTextGoesOutAsHtmlAndPlainText) {
  QtPasteboard board;
  board.clearContents();
  ASSERT_TRUE(board.writeRichText("<p><b>bold</b> answer</p>", "bold answer"));
  EXPECT_EQ(e2e::clipboardAsReadByXclip("text/html"), "<p><b>bold</b> answer</p>");
  EXPECT_EQ(e2e::clipboardAsReadByXclip("text/plain"), "bold answer");
  EXPECT_EQ(board.string(), "bold answer");
}

TEST(PasteboardDesktop, XclipAsTheOtherOwner) {
  QTemporaryDir dir;
  QFile file(dir.filePath("html"));
  file.open(QIODevice::WriteOnly);
  file.write("<i>from xclip</i>");
  file.close();
  // xclip forks and serves the selection until another program takes it.
  ASSERT_TRUE(e2e::runProgram(
      "xclip", {"-selection", "clipboard", "-t", "text/html", "-i", file.fileName()}));
  // xclip's server child takes the clipboard a moment after its parent returns.
  QtPasteboard board;
  EXPECT_TRUE(e2e::waitUntil([&] {
    const std::optional<std::vector<PasteboardItem>> items = board.pasteboardItems();
    const std::string* html = items ? items->front().dataForType("text/html") : nullptr;
    return html != nullptr && *html == "<i>from xclip</i>";
  }));
}

TEST(PasteboardDesktop, HungOwnerCostsABoundedWait) {
  // xclip owns the clipboard, then stops answering.
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-i", "-quiet"});
  ASSERT_TRUE(xclip.waitForStarted());
  xclip.write("held");
  xclip.closeWriteChannel();
  ASSERT_TRUE(e2e::waitUntil([] { return e2e::clipboardAsReadByXclip("UTF8_STRING") == "held"; }));
  ::kill(static_cast<pid_t>(xclip.processId()), SIGSTOP);

  QtPasteboard board;
  QElapsedTimer elapsed;
  elapsed.start();
  const std::optional<std::vector<PasteboardItem>> items = board.pasteboardItems();
  // Qt gives up on a request after 5 s; nothing that could not be read is invented.
  EXPECT_LT(elapsed.elapsed(), 7000);
  if (items) {
    EXPECT_TRUE(items->front().data.empty());
  }
  ::kill(static_cast<pid_t>(xclip.processId()), SIGCONT);
  xclip.kill();
  xclip.waitForFinished(2000);
}

}  // namespace
}  // namespace penwhisk

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
