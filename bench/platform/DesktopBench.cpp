// Desktop figures of the Linux adapters, printed (run inside tests/harness/run-desktop.sh):
//
//   - insertion round trip: from the paste keystroke to the user's clipboard restored, through
//     SystemHelper::insertTextAtCursor with every real adapter, into a GTK entry and a Qt
//     multi-line field (target: at most 150 ms; the core waits at least 100 ms after the
//     keystroke, for the target's text-changed:insert);
//   - event-monitor delivery: from a key posted through XTest to the monitor's handler on the
//     main thread.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "DesktopSupport.h"
#include "capture/SystemHelper.h"
#include "platform/PlatformServices.h"
#include "platform/QtScheduler.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/PosixFileSystem.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/SyntheticKeyLedger.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XInputEventMonitor.h"
#include "platform/linux/XTestKeySynthesizer.h"

// Xlib last: its macros (Bool, Status, None) break Qt headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace penwhisk {
namespace {

using Clock = std::chrono::steady_clock;
using e2e::TargetApp;

// Each target gets 20 timed insertions. With 20 samples, report's p90 is sample 17 of 0..19, so
// the two slowest are left out of it.
constexpr int kInsertions = 20;
// The run stops early at the first key not delivered within 2 s.
constexpr int kKeys = 100;

/// Runs the event loop until `quit` is called from a handler, or `timeout`; false on time-out.
/// A real loop (not polling with sleeps) so that timers and deliveries run on time.
bool runLoop(QEventLoop& loop, std::chrono::milliseconds timeout) {
  bool timedOut = false;
  // The timer's context is the loop. If a handler quits first and the caller then destroys the
  // loop, Qt drops the pending timer with it, so timedOut is never written after runLoop returns.
  QTimer::singleShot(timeout, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  loop.exec();
  return !timedOut;
}

// Gives fractional milliseconds, so sub-millisecond latencies survive: 1500 microseconds becomes
// 1.5.
double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the samples by value, so sorting leaves the caller's vector alone. Percentiles are picked,
// not interpolated, at index floor(q × (n − 1)): with 20 samples the median is sample 9 and p90 is
// sample 17. The empty check comes first because size() − 1 would wrap around on zero samples.
void report(const char* what, std::vector<double> samples) {
  if (samples.empty()) {
    std::printf("%-44s no samples\n", what);
    return;
  }
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
  };
  std::printf("%-44s n=%3zu  median %7.2f ms  p90 %7.2f ms  max %7.2f ms\n", what, samples.size(),
              at(0.5), at(0.9), samples.back());
}

/// Notes when the paste keystroke goes out.
class TimedKeys final : public KeySynthesizer {
 public:
  explicit TimedKeys(KeySynthesizer& inner) : m_inner(inner) {}
  // Stamps only the key-down of kKeyCodeV; key-ups and every other key pass straight through. Each
  // paste overwrites the stamp, so after an insertion it holds that insertion's keystroke.
  bool postKeyboardEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) override {
    if (keyCode == kKeyCodeV && keyDown) {
      keystroke = Clock::now();
    }
    return m_inner.postKeyboardEvent(keyCode, keyDown, flags);
  }
  Clock::time_point keystroke;

 private:
  KeySynthesizer& m_inner;
};

/// Notes when the last format of a restore was written.
class TimedPasteboard final : public Pasteboard {
 public:
  explicit TimedPasteboard(Pasteboard& inner) : m_inner(inner) {}
  std::optional<std::vector<PasteboardItem>> pasteboardItems() override {
    return m_inner.pasteboardItems();
  }
  std::optional<std::string> string() override { return m_inner.string(); }
  void clearContents() override { m_inner.clearContents(); }
  bool setString(const std::string& text) override { return m_inner.setString(text); }
  // Stamps after the inner write, whether it succeeded or not; with several formats, the last call
  // wins. setString and writeRichText leave lastWrite alone, so setting up the user's clipboard
  // before each round does not move it.
  bool setData(const std::string& bytes, const std::string& type) override {
    const bool ok = m_inner.setData(bytes, type);
    lastWrite = Clock::now();
    return ok;
  }
  bool writeRichText(const std::string& html, const std::string& plainText) override {
    return m_inner.writeRichText(html, plainText);
  }
  Clock::time_point lastWrite;

 private:
  Pasteboard& m_inner;
};

void benchInsertion(TargetApp::Toolkit toolkit, TargetApp::Field field, const char* label,
                    TimedKeys& keys, TimedPasteboard& board) {
  TargetApp app(toolkit, field, "", label);
  if (!app.waitActive()) {
    std::printf("%s: the target never became active\n", label);
    return;
  }
  std::optional<CursorInfo> info;
  // Polls until accessibility reports a focused element. The check below repeats because waitUntil
  // may stop waiting without one.
  e2e::waitUntil([&] {
    info = SystemHelper::shared().getCursorInfo();
    return info && info->focusedElement;
  });
  if (!info || !info->focusedElement) {
    std::printf("%s: no focused element\n", label);
    return;
  }
  std::vector<double> roundTrips;
  std::vector<double> wholeCalls;
  for (int i = 0; i < kInsertions; ++i) {
    // The user's clipboard: one plain-text format.
    board.clearContents();
    board.setString("user text " + std::to_string(i));
    QEventLoop loop;
    const Clock::time_point start = Clock::now();
    SystemHelper::shared().insertTextAtCursor("x", info->focusedElement,
                                              [&](InsertionOutcome) { loop.quit(); });
    // A round that does not complete within 5 s ends the series; the rounds done so far are still
    // reported.
    if (!runLoop(loop, std::chrono::seconds(5))) {
      std::printf("%s: insertion %d did not end\n", label, i);
      break;
    }
    // Both stamps were set by the wrappers during this round. A keystroke at 12 ms after start and
    // a last restore write at 130 ms give 118 ms. The whole-call figure also counts the work
    // before the keystroke.
    roundTrips.push_back(ms(board.lastWrite - keys.keystroke));
    wholeCalls.push_back(ms(Clock::now() - start));
  }
  report((std::string(label) + ": keystroke to restored clipboard").c_str(), roundTrips);
  report((std::string(label) + ": call to completion").c_str(), wholeCalls);
}

void benchEventMonitor(XInputEventMonitor& monitor) {
  TargetApp app(TargetApp::Toolkit::gtk, TargetApp::Field::multi, "", "Monitor latency");
  if (!app.waitActive()) {
    std::printf("event monitor: the target never became active\n");
    return;
  }
  Clock::time_point received;
  // Points at a loop only while a key is awaited, so a key-down arriving between waits records a
  // time but quits nothing.
  QEventLoop* waiting = nullptr;
  const auto id =
      monitor.addGlobalMonitor(eventMaskBit(GlobalEvent::keyDown), [&](const GlobalEvent&) {
        received = Clock::now();
        if (waiting != nullptr) {
          waiting->quit();
        }
      });
  // A separate Xlib connection, opened from DISPLAY, used for XTest.
  Display* display = XOpenDisplay(nullptr);
  if (!id || display == nullptr) {
    std::printf("event monitor: unavailable\n");
    return;
  }
  const KeyCode key = XKeysymToKeycode(display, XK_z);
  std::vector<double> latencies;
  for (int i = 0; i < kKeys; ++i) {
    QEventLoop loop;
    waiting = &loop;
    const Clock::time_point sent = Clock::now();
    // XFlush sends the press and release at once. Otherwise Xlib keeps them in its output buffer,
    // and that wait would be counted as latency.
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XFlush(display);
    const bool delivered = runLoop(loop, std::chrono::seconds(2));
    // Cleared before the loop goes out of scope at the end of the iteration, so the handler never
    // touches a destroyed loop.
    waiting = nullptr;
    if (!delivered) {
      std::printf("event monitor: key %d was not delivered\n", i);
      break;
    }
    latencies.push_back(ms(received - sent));
  }
  XCloseDisplay(display);
  monitor.removeMonitor(*id);
  report("event monitor: XTest key to handler", latencies);
}

}  // namespace
}  // namespace penwhisk

int main(int argc, char** argv) {
  using namespace penwhisk;
  // Must come before QApplication, which picks its event dispatcher when it is constructed; the
  // variable makes Qt use its own dispatcher instead of GLib's.
  qputenv("QT_NO_GLIB", "1");
  QApplication application(argc, argv);
  QtScreens screens;
  AtspiAccessibility accessibility;
  X11Workspace workspace(&screens);
  QtPasteboard realBoard;
  // The wrappers, not the real adapters, go into the services, so every key and clipboard write
  // from SystemHelper passes their timestamps.
  TimedPasteboard board(realBoard);
  SyntheticKeyLedger ledger;
  XTestKeySynthesizer realKeys(&ledger);
  TimedKeys keys(realKeys);
  QtScheduler scheduler;
  PosixFileSystem files;
  // The monitor shares the ledger with the key synthesizer and is passed to benchEventMonitor
  // directly, not through the services.
  XInputEventMonitor monitor(&screens, &ledger);
  PlatformServices& services = platformServices();
  services.screens = &screens;
  services.accessibility = &accessibility;
  services.workspace = &workspace;
  services.pasteboard = &board;
  services.keySynthesizer = &keys;
  services.scheduler = &scheduler;
  services.fileSystem = &files;

  benchInsertion(e2e::TargetApp::Toolkit::gtk, e2e::TargetApp::Field::single, "GTK entry", keys,
                 board);
  benchInsertion(e2e::TargetApp::Toolkit::qt, e2e::TargetApp::Field::multi, "Qt multi-line", keys,
                 board);
  benchEventMonitor(monitor);
  // Reset before main returns, so the shared registry keeps no pointers to the adapters destroyed
  // on leaving main.
  services = PlatformServices{};
  return 0;
}
