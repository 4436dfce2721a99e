#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include "platform/linux/X11KeyGrabber.h"

namespace penwhisk {
namespace {

// Runs the event loop until `done` or the time-out; the key grab is answered by Qt's own
// xcb connection, so events must flow.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

void xdotool(const QStringList& arguments) {
  ASSERT_EQ(QProcess::execute("xdotool", arguments), 0);
}

TEST(X11KeyGrabberDesktopTest, ReleaseOfTheGrabbedCombinationCallsTheHandler) {
  X11KeyGrabber grabber;
  int calls = 0;
  grabber.setKeyUpHandler([&calls] { ++calls; });
  ASSERT_EQ(grabber.grab("Ctrl+Alt+K"), KeyGrabber::Result::ok);
  xdotool({"key", "ctrl+alt+k"});
  EXPECT_TRUE(waitFor([&] { return calls == 1; }));

  // With NumLock on the grab still answers.
  xdotool({"key", "Num_Lock"});
  xdotool({"key", "ctrl+alt+k"});
  EXPECT_TRUE(waitFor([&] { return calls == 2; }));
  xdotool({"key", "Num_Lock"});

  // Other combinations and a released grab do nothing.
  xdotool({"key", "ctrl+k"});
  ASSERT_EQ(grabber.grab(""), KeyGrabber::Result::ok);
  xdotool({"key", "ctrl+alt+k"});
  waitFor([] { return false; }, 300);
  EXPECT_EQ(calls, 2);
}

TEST(X11KeyGrabberDesktopTest, CombinationHeldByAnotherClientIsReported) {
  // Another X client grabs Ctrl+Alt+J first.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 'j');
  ASSERT_NE(codes, nullptr);
  xcb_request_check(
      other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, codes[0],
                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  free(codes);
  xcb_key_symbols_free(symbols);

  X11KeyGrabber grabber;
  EXPECT_EQ(grabber.grab("Ctrl+Alt+J"), KeyGrabber::Result::alreadyHeld);
  EXPECT_EQ(grabber.grab("Ctrl+Alt+NoSuchKey"), KeyGrabber::Result::invalid);
  xcb_disconnect(other);
}

}  // namespace
}  // namespace penwhisk

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
