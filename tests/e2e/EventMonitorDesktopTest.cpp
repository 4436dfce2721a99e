// The XInput 2 event monitor on the headless desktop: what it delivers for input posted through
// XTest (xdotool and our own key synthesizer) over a GTK target and over our own window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>

#include "DesktopSupport.h"
#include "X11TestSupport.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/SyntheticKeyLedger.h"
#include "platform/linux/XInputEventMonitor.h"
#include "platform/linux/XTestKeySynthesizer.h"

// Xlib last: its macros (Bool, Status, None) break Qt and GoogleTest headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace penwhisk {
namespace {

using e2e::TargetApp;
constexpr std::uint64_t kControllerMask = 0x240040E;
constexpr std::uint16_t kKeyCodeZ = 6;

class EventMonitorDesktop : public testing::Test {
 protected:
  void SetUp() override {
    const auto id = m_monitor.addGlobalMonitor(
        kControllerMask, [this](const GlobalEvent& event) { m_events.push_back(event); });
    ASSERT_TRUE(id);
  }

  /// Types "z" into the active window and returns what was delivered before it.
  std::vector<GlobalEvent> eventsBeforeMarker() {
    EXPECT_TRUE(e2e::xdotool({"key", "z"}));
    const auto isMarker = [](const GlobalEvent& e) {
      return e.type == GlobalEvent::keyDown && e.keyCode == kKeyCodeZ;
    };
    EXPECT_TRUE(
        e2e::waitUntil([&] { return std::any_of(m_events.begin(), m_events.end(), isMarker); }));
    std::vector<GlobalEvent> before(m_events.begin(),
                                    std::find_if(m_events.begin(), m_events.end(), isMarker));
    m_events.clear();
    return before;
  }

  static std::vector<std::uint32_t> types(const std::vector<GlobalEvent>& events) {
    std::vector<std::uint32_t> out;
    for (const auto& e : events) {
      out.push_back(e.type);
    }
    return out;
  }

  double screenHeight() const { return m_screens.screens().front().frame.height(); }

  QtScreens m_screens;
  SyntheticKeyLedger m_ledger;
  XInputEventMonitor m_monitor{&m_screens, &m_ledger};
  std::vector<GlobalEvent> m_events;
};

class MouseOverTarget : public EventMonitorDesktop,
                        public testing::WithParamInterface<TargetApp::Toolkit> {};

TEST_P(MouseOverTarget, ButtonsWithTheOwnerOfTheWindowUnderThePointer) {
  TargetApp target(GetParam(), TargetApp::Field::multi, "text", "Monitor mouse");
  ASSERT_TRUE(target.waitActive());
  const auto rect = e2e::activeWindowGeometry();
  ASSERT_TRUE(rect);
  const QPoint at = rect->center();
  // --sync waits for the pointer to move: start from elsewhere.
  ASSERT_TRUE(e2e::xdotool({"mousemove", "0", "0"}));
  ASSERT_TRUE(
      e2e::xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));

  struct Row {
    const char* button;
    std::vector<std::uint32_t> expected;
  };
  // The right button last: it opens the target's context menu. No middle button: the Qt
  // target crashes pasting an unowned PRIMARY selection (button 8 is another "other" button).
  const std::vector<Row> rows = {
      {"1", {GlobalEvent::leftMouseDown, GlobalEvent::leftMouseUp}},
      {"8", {GlobalEvent::otherMouseDown}},
      {"4", {GlobalEvent::scrollWheel}},
      {"5", {GlobalEvent::scrollWheel}},
      {"3", {GlobalEvent::rightMouseDown}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.button);
    ASSERT_TRUE(e2e::xdotool({"click", row.button}));
    const std::vector<GlobalEvent> events = eventsBeforeMarker();
    EXPECT_EQ(types(events), row.expected);
    for (const GlobalEvent& event : events) {
      EXPECT_EQ(event.location, (Point{double(at.x()), screenHeight() - at.y()}));
      EXPECT_EQ(event.windowOwnerProcessIdentifier, target.pid());
      EXPECT_NE(event.windowNumber, 0);
      EXPECT_EQ(event.keyCode, 0);
    }
  }
  e2e::xdotool({"key", "Escape"});
}
INSTANTIATE_TEST_SUITE_P(Desktop, MouseOverTarget,
                         testing::Values(TargetApp::Toolkit::gtk, TargetApp::Toolkit::qt),
                         [](const testing::TestParamInfo<TargetApp::Toolkit>& info) {
                           return info.param == TargetApp::Toolkit::gtk ? "Gtk" : "Qt";
                         });

TEST_F(EventMonitorDesktop, KeysAsMacKeyCodesWithTrackedModifiers) {
  TargetApp gtk(TargetApp::Toolkit::gtk, TargetApp::Field::multi, "", "Monitor keys");
  ASSERT_TRUE(gtk.waitActive());

  ASSERT_TRUE(e2e::xdotool({"key", "slash"}));
  std::vector<GlobalEvent> events = eventsBeforeMarker();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].type, GlobalEvent::keyDown);
  EXPECT_EQ(events[0].keyCode, 44);
  EXPECT_EQ(events[0].modifierFlags, 0U);

  // Shift is tracked from the raw key events; the bare Shift press is not delivered.
  ASSERT_TRUE(e2e::xdotool({"key", "shift+a"}));
  events = eventsBeforeMarker();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].keyCode, 0);
  EXPECT_EQ(events[0].modifierFlags, GlobalEvent::kShiftFlag);
  ASSERT_TRUE(e2e::xdotool({"key", "shift", "ctrl", "alt"}));
  EXPECT_TRUE(eventsBeforeMarker().empty());

  // A layout that puts "slash" on another key (here Q's) still gives 44, read from the keyboard
  // map of that moment.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode q = XKeysymToKeycode(display, XK_q);
  int perCode = 0;
  KeySym* saved = XGetKeyboardMapping(display, q, 1, &perCode);
  std::array<KeySym, 2> slash{XK_slash, XK_question};
  XChangeKeyboardMapping(display, q, 2, slash.data(), 1);
  XTestFakeKeyEvent(display, q, True, CurrentTime);
  XTestFakeKeyEvent(display, q, False, CurrentTime);
  XSync(display, False);
  events = eventsBeforeMarker();
  XChangeKeyboardMapping(display, q, perCode, saved, 1);
  XSync(display, False);
  XFree(saved);
  XCloseDisplay(display);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].keyCode, 44);
}

TEST_F(EventMonitorDesktop, NothingFromOurOwnWindowsOrOurOwnKeys) {
  TargetApp gtk(TargetApp::Toolkit::gtk, TargetApp::Field::single, "", "Monitor own");
  ASSERT_TRUE(gtk.waitActive());
  ASSERT_TRUE(e2e::xdotool({"getactivewindow", "windowmove", "--sync", "20", "40"}));
  const std::optional<std::string> gtkWindow = e2e::runProgram("xdotool", {"getactivewindow"});
  ASSERT_TRUE(gtkWindow);

  QWidget own;
  own.setWindowTitle("Penwhisk own window");
  own.setGeometry(700, 500, 300, 200);
  own.show();
  ASSERT_TRUE(e2e::waitUntil([&] { return own.isVisible() && own.winId() != 0; }));
  ASSERT_TRUE(e2e::xdotool({"windowactivate", "--sync", QString::number(own.winId())}));
  ASSERT_TRUE(e2e::waitUntil([] { return e2e::activeWindowPid() == ::getpid(); }));

  // A click on our window and a key typed into it.
  const QPoint centre = own.frameGeometry().center();
  ASSERT_TRUE(e2e::xdotool(
      {"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())}));
  ASSERT_TRUE(e2e::xdotool({"click", "1"}));
  ASSERT_TRUE(e2e::xdotool({"key", "a"}));
  // Hidden, so that the window manager cannot hand the focus back to it.
  own.hide();
  ASSERT_TRUE(
      e2e::xdotool({"windowactivate", "--sync", QString::fromStdString(*gtkWindow).trimmed()}));
  ASSERT_TRUE(e2e::waitUntil([&] { return e2e::activeWindowPid() == gtk.pid(); }));
  EXPECT_TRUE(eventsBeforeMarker().empty());

  // Our synthesized Backspace is ours; the same key from another program is the user's.
  XTestKeySynthesizer keys(&m_ledger);
  ASSERT_TRUE(keys.postKeyboardEvent(KeySynthesizer::kKeyCodeBackspace, true, 0));
  ASSERT_TRUE(keys.postKeyboardEvent(KeySynthesizer::kKeyCodeBackspace, false, 0));
  EXPECT_TRUE(eventsBeforeMarker().empty());
  ASSERT_TRUE(e2e::xdotool({"key", "BackSpace"}));
  const std::vector<GlobalEvent> events = eventsBeforeMarker();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].keyCode, KeySynthesizer::kKeyCodeBackspace);
}

TEST_F(EventMonitorDesktop, MaskSelectsTypesAndRemovedMonitorsHearNothing) {
  TargetApp gtk(TargetApp::Toolkit::gtk, TargetApp::Field::single, "", "Monitor mask");
  ASSERT_TRUE(gtk.waitActive());
  std::vector<GlobalEvent> upsOnly;
  const auto id = m_monitor.addGlobalMonitor(eventMaskBit(GlobalEvent::leftMouseUp),
                                             [&](const GlobalEvent& e) { upsOnly.push_back(e); });
  ASSERT_TRUE(id);
  ASSERT_TRUE(e2e::xdotool({"click", "1"}));
  eventsBeforeMarker();
  ASSERT_EQ(upsOnly.size(), 1U);
  EXPECT_EQ(upsOnly[0].type, GlobalEvent::leftMouseUp);
  m_monitor.removeMonitor(*id);
  ASSERT_TRUE(e2e::xdotool({"click", "1"}));
  eventsBeforeMarker();
  EXPECT_EQ(upsOnly.size(), 1U);
}

}  // namespace
}  // namespace penwhisk

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
