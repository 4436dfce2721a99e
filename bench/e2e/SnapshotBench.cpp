// Snapshot time (SystemHelper::getCursorInfo on the Linux adapters) of a focused GTK entry and
// of the Qt multi-line field, with a selection after an emoji. Prints figures.

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "DesktopSupport.h"
#include "capture/SystemHelper.h"
#include "platform/Accessibility.h"
#include "platform/PlatformServices.h"
#include "platform/Workspace.h"
#include "platform/linux/LinuxPlatform.h"

namespace {

using penwhisk::e2e::TargetApp;
using Clock = std::chrono::steady_clock;

/// Time spent in each port during the measured snapshots, to tell the accessibility adapter's
/// share from the workspace's.
struct Share {
  // Total milliseconds of every call recorded since the last reset; printShare divides it by the
  // run count to get a per-snapshot figure.
  double ms = 0;
  int calls = 0;
  // Total milliseconds and call count per name. The name is the attribute for attribute reads,
  // "set " plus the attribute for writes, and the method name otherwise. std::map keeps the names
  // sorted, so printShare lists them alphabetically.
  std::map<std::string, std::pair<double, int>> byName;
  // Measures from `since` to now and adds the result to both the overall totals and the named
  // entry; `byName[name]` creates the entry at zero on first use.
  void add(const std::string& name, Clock::time_point since) {
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    ms += elapsed;
    ++calls;
    auto& [t, n] = byName[name];
    t += elapsed;
    ++n;
  }
};

// Forwards every call to the wrapped adapter, timing element look-ups and attribute reads and
// writes into the given Share. Trust checks and observer registration pass through untimed. It
// holds references, so the inner adapter and the Share must outlive it.
class TimedAccessibility final : public penwhisk::Accessibility {
 public:
  TimedAccessibility(penwhisk::Accessibility& inner, Share& share)
      : m_inner(inner), m_share(share) {}
  bool isProcessTrusted() override { return m_inner.isProcessTrusted(); }
  bool isProcessTrustedWithPrompt() override { return m_inner.isProcessTrustedWithPrompt(); }
  penwhisk::ElementRef findApplicationElement(ProcessId pid) override {
    const auto t = Clock::now();
    auto r = m_inner.applicationElement(pid);
    m_share.add("applicationElement", t);
    return r;
  }
  std::optional<ProcessId> processIdentifier(const penwhisk::ElementRef& e) override {
    const auto t = Clock::now();
    auto r = m_inner.processIdentifier(e);
    m_share.add("processIdentifier", t);
    return r;
  }
  penwhisk::AXResult<penwhisk::AXAttributeValue> copyAttributeValue(const penwhisk::ElementRef& e,
                                                                    const std::string& a) override {
    const auto t = Clock::now();
    auto r = m_inner.copyAttributeValue(e, a);
    m_share.add(a, t);
    return r;
  }
  penwhisk::AXResult<penwhisk::AXAttributeValue> copyParameterizedAttributeValue(
      const penwhisk::ElementRef& e, const std::string& a,
      const penwhisk::AXAttributeValue& p) override {
    const auto t = Clock::now();
    auto r = m_inner.copyParameterizedAttributeValue(e, a, p);
    m_share.add(a, t);
    return r;
  }
  penwhisk::AXError setAttributeValue(const penwhisk::ElementRef& e, const std::string& a,
                                      const penwhisk::AXAttributeValue& v) override {
    const auto t = Clock::now();
    auto r = m_inner.setAttributeValue(e, a, v);
    m_share.add("set " + a, t);
    return r;
  }
  ObserverId observeTextInserted(const penwhisk::ElementRef& e, TextInsertedHandler h) override {
    return m_inner.observeTextInserted(e, std::move(h));
  }
  void removeTextInsertedObserver(ObserverId id) override {
    m_inner.removeTextInsertedObserver(id);
  }

 private:
  penwhisk::Accessibility& m_inner;
  Share& m_share;
};

// Same idea for the workspace: the frontmost-application, running-applications and mapped-library
// queries are timed; applicationURLs and runningApplication are forwarded untimed.
class TimedWorkspace final : public penwhisk::Workspace {
 public:
  TimedWorkspace(penwhisk::Workspace& inner, Share& share) : m_inner(inner), m_share(share) {}
  std::vector<std::string> applicationURLs(const std::string& id) const override {
    return m_inner.applicationURLs(id);
  }
  std::optional<penwhisk::RunningApplication> frontmostApplication() const override {
    const auto t = Clock::now();
    auto r = m_inner.frontmostApplication();
    m_share.add("frontmostApplication", t);
    return r;
  }
  std::vector<penwhisk::RunningApplication> runningApplications() const override {
    const auto t = Clock::now();
    auto r = m_inner.runningApplications();
    m_share.add("runningApplications", t);
    return r;
  }
  std::optional<penwhisk::RunningApplication> runningApplication(std::int64_t pid) const override {
    return m_inner.runningApplication(pid);
  }
  bool processMapsLibrary(std::int64_t pid, const std::string& part) const override {
    const auto t = Clock::now();
    auto r = m_inner.processMapsLibrary(pid, part);
    m_share.add("processMapsLibrary", t);
    return r;
  }

 private:
  penwhisk::Workspace& m_inner;
  Share& m_share;
};

// Globals so the wrappers built in main and the reset inside measure reach the same totals.
Share g_accessibility;
Share g_workspace;

// Per port, prints the milliseconds and call count per snapshot. Per name, prints the mean time
// per call and the calls per snapshot. Example: a name with 400 calls totalling 100 ms over 200
// runs prints "0.250 ms x 2.0".
void printShare(const char* port, const Share& share, int runs) {
  std::printf("  %s: %.2f ms per snapshot in %.1f calls\n", port, share.ms / runs,
              static_cast<double>(share.calls) / runs);
  for (const auto& [name, v] : share.byName) {
    std::printf("    %-24s %6.3f ms x %.1f\n", name.c_str(), v.first / v.second,
                static_cast<double>(v.second) / runs);
  }
}

// Snapshots taken before measuring and then discarded, so one-time setup is left out of the
// figures.
constexpr int kWarmUp = 5;
constexpr int kRuns = 200;
// Pause before each snapshot, outside the timed span.
constexpr unsigned long kPause = 80;  // ms

// Takes the vector by value, so sorting does not reorder the caller's data. The index is p times
// (n - 1), truncated: with 200 values, p = 0.9 gives 179.1, so index 179, and p = 0.5 gives 99.
// `values` must not be empty; measure always passes kRuns values.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

// Starts the target, waits until it is ready, selects three characters, then times kWarmUp + kRuns
// snapshots. Returns 0 on success and 1 on any failure, so main can sum the results.
int measure(const char* label, TargetApp::Toolkit toolkit, TargetApp::Field field) {
  // In either case the text contains an emoji, a character outside the Basic Multilingual Plane: 4
  // bytes in UTF-8 and two UTF-16 units. The selection is made after it.
  const std::string text = field == TargetApp::Field::single
                               ? "Some text \U0001F600 with a selection"
                               : "First line \U0001F600\nsecond line with a selection\nthird";
  TargetApp app(toolkit, field, text, std::string("Bench ") + label);
  // Ready means the workspace reports the target's pid as frontmost and a snapshot succeeds. These
  // calls already go through the timed wrappers, but their times are dropped by the reset after
  // warm-up.
  if (!app.waitActive() || !penwhisk::e2e::waitUntil([&] {
        const auto front = penwhisk::platformServices().workspace->frontmostApplication();
        return front && front->processIdentifier == app.pid() &&
               penwhisk::SystemHelper::shared().getCursorInfo().has_value();
      })) {
    std::printf("%s: the target never became ready\n", label);
    return 1;
  }
  // Three shift+Left presses, 15 ms apart, extend a selection three characters to the left of the
  // caret.
  penwhisk::e2e::xdotool({"key", "--delay", "15", "shift+Left", "shift+Left", "shift+Left"});
  // The result is not checked, so if no selection ever appears the timed loop runs anyway.
  penwhisk::e2e::waitUntil([] {
    const auto info = penwhisk::SystemHelper::shared().getCursorInfo();
    return info && info->selectedText && !info->selectedText->empty();
  });

  std::vector<double> ms;
  for (int i = 0; i < kWarmUp + kRuns; ++i) {
    // Resetting here makes the shares cover exactly the kRuns snapshots that go into `ms`;
    // readiness and warm-up calls are dropped.
    if (i == kWarmUp) {
      g_accessibility = {};
      g_workspace = {};
    }
    // Apart by more than the adapter keeps its reads: every snapshot starts cold, as a
    // user's does.
    QThread::msleep(kPause);
    // Only the getCursorInfo call is timed; the pause before it is not.
    QElapsedTimer timer;
    timer.start();
    const auto info = penwhisk::SystemHelper::shared().getCursorInfo();
    // nsecsElapsed is in nanoseconds, so dividing by 1e6 gives milliseconds.
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // A single failed snapshot, even during warm-up, ends this target's measurement.
    if (!info) {
      std::printf("%s: snapshot failed\n", label);
      return 1;
    }
    if (i >= kWarmUp) {
      ms.push_back(elapsed);
    }
  }
  // min and max are percentile 0 and 1, that is index 0 and index n - 1 of the sorted values.
  std::printf("%-22s snapshot ms: median %.2f  p90 %.2f  min %.2f  max %.2f  (%d runs)\n", label,
              percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 0.0), percentile(ms, 1.0),
              kRuns);
  printShare("accessibility", g_accessibility, kRuns);
  printShare("workspace", g_workspace, kRuns);
  return 0;
}

}  // namespace

// The order matters. LinuxPlatform is constructed first, and the wrappers capture the adapters
// currently in platformServices(). Only then are the service pointers swapped, so every later call
// through platformServices() is timed. All wrappers are locals of main and live until the end.
int main(int argc, char** argv) {
  // Set before QApplication is created so that Qt does not use the GLib event dispatcher.
  qputenv("QT_NO_GLIB", "1");
  QApplication app(argc, argv);
  penwhisk::LinuxPlatform platform;
  penwhisk::PlatformServices& services = penwhisk::platformServices();
  TimedAccessibility accessibility(*services.accessibility, g_accessibility);
  TimedWorkspace workspace(*services.workspace, g_workspace);
  services.accessibility = &accessibility;
  services.workspace = &workspace;
  int failures = 0;
  // Each measure returns 0 or 1, so `failures` ends between 0 and 2.
  failures += measure("GTK entry", TargetApp::Toolkit::gtk, TargetApp::Field::single);
  failures += measure("Qt multi-line field", TargetApp::Toolkit::qt, TargetApp::Field::multi);
  // Only the goal is printed; no figure is compared against it.
  std::printf("target: median <= 10 ms\n");
  return failures == 0 ? 0 : 1;
}
