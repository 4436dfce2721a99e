// Overlay latencies on the headless desktop, printed (nothing asserted):
//   1. from the left mouse-up reaching the overlay controller to the action button's window
//      being exposed on screen, split by stage: the accessibility snapshot and frame, the
//      clicked window's owner, the pointer, the panel and its view, and the X server;
//   2. from a streamed piece reaching the main thread to the generation window's repaint;
//   3. a long streamed answer (2,000 and 8,000 pieces of about 6 characters, paced like a fast
//      model): the main thread's CPU time for showing it, and the longest gap between two
//      repaints of the generation window while it streams.
// Run: tests/harness/run-desktop.sh <build>/bench/overlay/penwhisk_overlay_bench
//   [--managed]  the button's window is managed by the window manager (not override-redirect),
//                to compare with the map round trip through the manager.
//   [--long-only] only the long streamed answers.

#include <QApplication>
#include <QEvent>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "DesktopSupport.h"
#include "capture/AttributeReader.h"
#include "capture/SystemHelper.h"
#include "execution/PreviewActionExecutor.h"
#include "overlay/control/CursorOverlayController.h"
#include "overlay/control/WindowManager.h"
#include "overlay/panels/AnimatedPanel.h"
#include "overlay/panels/PanelScreens.h"
#include "overlay/views/GeneratedTextView.h"
#include "overlay/views/GenerationWindowView.h"
#include "platform/EventMonitor.h"
#include "platform/PlatformServices.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"
#include "platform/linux/LinuxPlatform.h"

namespace {

using namespace penwhisk;
using e2e::TargetApp;
using e2e::waitUntil;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Converts any clock duration to milliseconds as a double.
double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The index is the smaller of n - 1 and floor(q times n): with 20 samples, the median is index 10,
// p90 is index 18, and q = 1 would be clamped to 19. An empty vector prints "no samples" instead.
void print(const char* what, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%-50s no samples\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
  };
  std::printf("%-50s n=%3zu  median %7.2f ms  p90 %7.2f ms  max %7.2f ms\n", what, values.size(),
              at(0.5), at(0.9), values.back());
}

/// Stamps the moment each global event is handed to the overlay.
class StampingMonitor final : public EventMonitor {
 public:
  explicit StampingMonitor(EventMonitor& real) : m_real(real) {}
  // Wraps the handler so it stamps left mouse-up events just before and just after the overlay's
  // handler; lastHandled minus lastMouseUp is the handler's own time. Other event types pass
  // through unstamped. The wrapper captures `this`, so the monitor must outlive the registration.
  std::optional<MonitorId> addGlobalMonitor(std::uint64_t mask, Handler handler) override {
    return m_real.addGlobalMonitor(mask, [this, handler](const GlobalEvent& event) {
      const bool mouseUp = event.type == GlobalEvent::leftMouseUp;
      if (mouseUp) {
        lastMouseUp = Clock::now();
      }
      handler(event);
      if (mouseUp) {
        lastHandled = Clock::now();
      }
    });
  }
  void removeMonitor(MonitorId id) override { m_real.removeMonitor(id); }
  // Hold the epoch value until the first left mouse-up.
  Clock::time_point lastMouseUp{};
  Clock::time_point lastHandled{};

 private:
  EventMonitor& m_real;
};

/// Times the owner look-up of the clicked window; forwards everything else.
class TimingWorkspace final : public Workspace {
 public:
  explicit TimingWorkspace(Workspace& real) : m_real(real) {}
  std::vector<std::string> applicationURLs(const std::string& id) const override {
    return m_real.applicationURLs(id);
  }
  std::optional<RunningApplication> frontmostApplication() const override {
    return m_real.frontmostApplication();
  }
  std::vector<RunningApplication> runningApplications() const override {
    return m_real.runningApplications();
  }
  // The only timed call. `lastMs` is overwritten on each call and is mutable because the override
  // is const.
  std::optional<RunningApplication> runningApplication(std::int64_t pid) const override {
    const Clock::time_point start = Clock::now();
    std::optional<RunningApplication> app = m_real.runningApplication(pid);
    lastMs = ms(Clock::now() - start);
    return app;
  }
  std::optional<std::int64_t> windowOwnerProcessIdentifier(const Point& point) const override {
    return m_real.windowOwnerProcessIdentifier(point);
  }
  bool activateApplication(std::int64_t pid) override { return m_real.activateApplication(pid); }
  std::optional<ApplicationBundle> bundle(const std::string& url) const override {
    return m_real.bundle(url);
  }
  bool processMapsLibrary(std::int64_t pid, const std::string& namePart) const override {
    return m_real.processMapsLibrary(pid, namePart);
  }
  mutable double lastMs = 0;

 private:
  Workspace& m_real;
};

/// Records when a window is exposed, or when any widget of a panel paints.
class Probe final : public QObject {
 public:
  // Always returns false, so each event still reaches its target. An expose counts only while the
  // window is actually exposed. A paint counts for any widget whose top-level window is
  // `paintPanel`, which needs the filter installed on the application to see child widgets.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && watched == exposeWindow && exposeWindow->isExposed()) {
      exposes.push_back(Clock::now());
    }
    if (event->type() == QEvent::Show && watched == showWidget) {
      shows.push_back(Clock::now());
    }
    if (event->type() == QEvent::Paint && paintPanel != nullptr) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && widget->window() == paintPanel) {
        paints.push_back(Clock::now());
      }
    }
    return false;
  }
  QWindow* exposeWindow = nullptr;
  QWidget* paintPanel = nullptr;
  QWidget* showWidget = nullptr;
  std::vector<Clock::time_point> exposes;
  std::vector<Clock::time_point> shows;
  std::vector<Clock::time_point> paints;
};

// Replaces three of the overlay's service functions and the workspace with timing wrappers, then
// double-clicks a GTK field 20 times. Each time, it splits the span from mouse-up to the action
// button's expose into stages.
void mouseUpToButton(bool managed) {
  StampingMonitor monitor(*platformServices().eventMonitor);
  OverlayServices services = OverlayServices::standard();
  services.eventMonitor = &monitor;
  double lastSnapshotMs = 0;
  // The original function is copied before `services.getCursorInfo` is replaced, so the wrapper
  // calls it and not itself.
  const auto snapshot = services.getCursorInfo;
  services.getCursorInfo = [&] {
    const Clock::time_point start = Clock::now();
    std::optional<CursorInfo> info = snapshot();
    lastSnapshotMs = ms(Clock::now() - start);
    return info;
  };
  TimingWorkspace workspace(*platformServices().workspace);
  services.workspace = &workspace;
  double lastPointerMs = 0;
  const auto pointer = services.mouseLocation;
  services.mouseLocation = [&] {
    const Clock::time_point start = Clock::now();
    const Point location = pointer();
    lastPointerMs = ms(Clock::now() - start);
    return location;
  };
  double lastFrameMs = 0;
  const auto frameOf = services.getElementFrame;
  services.getElementFrame = [&](const ElementRef& element) {
    const Clock::time_point start = Clock::now();
    std::optional<Rect> frame = frameOf(element);
    lastFrameMs = ms(Clock::now() - start);
    return frame;
  };
  WindowManager wm(OverlayServices::panels());
  CursorOverlayController controller(wm, services);
  AnimatedPanel* button = wm.actionButtonWindow();
  // Clearing the hint before the native window exists makes the button's window go through the
  // window manager.
  if (managed) {
    button->setWindowFlag(Qt::BypassWindowManagerHint, false);
  }
  // Forces the native window to be created, so windowHandle() below returns a window the filter
  // can watch.
  button->winId();
  Probe probe;
  probe.exposeWindow = button->windowHandle();
  probe.exposeWindow->installEventFilter(&probe);
  probe.showWidget = button;
  button->installEventFilter(&probe);

  TargetApp app(TargetApp::Toolkit::gtk, TargetApp::Field::single, "Wordy sentence here", "Bench");
  if (!app.waitActive()) {
    std::printf("target did not become active\n");
    return;
  }
  std::optional<Rect> frame;
  // Polls until a snapshot yields a focused element with a frame; if that never happens, `frame`
  // stays empty and the benchmark stops.
  waitUntil([&] {
    const auto info = SystemHelper::shared().getCursorInfo();
    frame = info ? getElementFrame(info->focusedElement) : std::nullopt;
    return frame.has_value();
  });
  if (!frame) {
    std::printf("no focused field\n");
    return;
  }
  // The element frame is converted with toTopLeft, using the first screen's height.
  const double height = platformServices().screens->screens().front().frame.height();
  const QRect field = toTopLeft(*frame, height);
  // The click lands 28 px in from the left edge and down by 17 px or half the field's height,
  // whichever is smaller: for a 30 px tall field, that is 15 px down.
  const QString x = QString::number(field.left() + 28);
  const QString y = QString::number(field.top() + std::min(17, field.height() / 2));

  std::vector<double> total, snapshotMs, frameMs, owner, pointerMs, inProcess, showing, mapping;
  // Skipped attempts leave fewer than 20 samples; print reports the actual count.
  for (int i = 0; i < 20; ++i) {
    e2e::xdotool({"mousemove", x, y});
    probe.exposes.clear();
    probe.shows.clear();
    // A double-click of button 1, with the clicks 80 ms apart.
    e2e::xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    if (!waitUntil([&] { return button->isVisible() && !probe.exposes.empty(); }, 3s)) {
      continue;
    }
    // The predicate never holds, so this just runs the event loop for 150 ms. Exposes and stamps
    // from the second mouse-up arrive before the latest values are read.
    waitUntil([] { return false; }, 150ms);  // the second mouse-up may show it again
    // Negative when the latest expose came before the latest mouse-up, for example when the button
    // appeared only after the first click; such samples are dropped.
    const double t = ms(probe.exposes.back() - monitor.lastMouseUp);
    if (t < 0 || probe.shows.empty()) {
      continue;
    }
    const double shown = ms(probe.shows.back() - monitor.lastMouseUp);
    const double handled = ms(monitor.lastHandled - monitor.lastMouseUp);
    total.push_back(t);
    snapshotMs.push_back(lastSnapshotMs);
    frameMs.push_back(lastFrameMs);
    owner.push_back(workspace.lastMs);
    pointerMs.push_back(lastPointerMs);
    // Whatever remains of mouse-up to Show after subtracting the four timed calls. With Show at 9
    // ms, a 4 ms snapshot, a 1 ms frame, 0.5 ms for the owner and 0.5 ms for the pointer, 3 ms
    // remain.
    inProcess.push_back(shown - lastSnapshotMs - lastFrameMs - workspace.lastMs - lastPointerMs);
    // Show happens inside the handler, so this is the handler's work after showing, and `mapping`
    // is the time from the handler's return to the expose.
    showing.push_back(handled - shown);
    mapping.push_back(t - handled);
    e2e::xdotool({"key", "Right"});  // any key hides the panels
    // Waits for the panels to hide, then 100 ms more, so the next click starts with nothing shown.
    waitUntil([&] { return !button->isVisible(); }, 1s);
    waitUntil([] { return false; }, 100ms);
  }
  print("mouse-up -> action button exposed", total);
  print("  accessibility snapshot", snapshotMs);
  print("  accessibility element frame", frameMs);
  print("  owner of the clicked window", owner);
  print("  pointer position", pointerMs);
  print("  rest of mouse-up to shown (panel, view)", inProcess);
  print("  shown -> handler returned (map, raise, shape)", showing);
  print("  handler returned -> exposed (X, window manager)", mapping);
}

/// A preview run of "Concise" on a selection at (300, `y`) whose answer is what `producer` yields.
struct StreamedPreview {
  // TextStream::make returns the stream together with the producer that feeds it; the delegating
  // constructor splits the pair.
  explicit StreamedPreview(double y) : StreamedPreview(y, TextStream::make()) {}
  StreamedPreview(double y, std::pair<TextStream, TextStreamProducer> made)
      : producer(made.second) {
    TextStream stream = std::move(made.first);
    ExecutionEnvironment env;
    // The lambda is mutable so the captured stream can be moved out when the executor asks for it.
    env.generateStream = [stream = stream](const std::string&, const std::string&) mutable {
      return std::move(stream);
    };
    env.workspace = platformServices().workspace;
    env.now = [] { return QDateTime::currentDateTime(); };
    Action action;
    action.name = "Concise";
    action.systemPrompt = "Make it concise: {{text_selected}}";
    action.generatesText = true;
    info.selectedText = "text";
    info.cursorScreenPosition = Point{300, y};
    executor = std::make_shared<PreviewActionExecutor>(action, info, std::nullopt, env);
  }

  // The declaration order info, producer, executor is the order the structured bindings in the
  // benchmarks rely on.
  CursorInfo info;
  TextStreamProducer producer;
  std::shared_ptr<PreviewActionExecutor> executor;
};

void pieceToRepaint() {
  WindowManager wm(OverlayServices::panels());
  StreamedPreview run(600);
  auto& [info, producer, executor] = run;

  Probe probe;
  std::vector<Clock::time_point> arrivals;
  // Stamps each non-empty text the executor emits on the main thread; empty texts are not counted
  // as arrivals.
  QObject::connect(executor.get(), &PreviewActionExecutor::generatedTextChanged,
                   [&arrivals](const std::string& text) {
                     if (!text.empty()) {
                       arrivals.push_back(Clock::now());
                     }
                   });
  wm.showGenerationWindow(info, executor, false);
  probe.paintPanel = wm.generationWindow();
  // Installed on the application so paints of every child widget of the generation window pass
  // through the probe.
  qApp->installEventFilter(&probe);

  constexpr int kPieces = 80;
  // After 300 ms, feeds 80 pieces 25 ms apart, about 2.3 s in all; every twelfth piece ends a
  // line.
  std::thread feeder([producer = producer] {
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < kPieces; ++i) {
      producer.yield(i % 12 == 11 ? "word.\n" : "word ");
      std::this_thread::sleep_for(25ms);
    }
    producer.finish();
  });
  waitUntil(
      [&] { return executor->generationStatus().kind() == GenerationStatus::Kind::completed; },
      20s);
  // The predicate never holds, so this gives the last piece 300 ms to repaint before the filter is
  // removed.
  waitUntil([] { return false; }, 300ms);
  feeder.join();
  qApp->removeEventFilter(&probe);

  std::vector<double> delays;
  // Pairs each arrival with the first paint at or after it. One paint can serve several arrivals,
  // and an arrival with no later paint is dropped.
  for (const Clock::time_point arrival : arrivals) {
    const auto paint = std::find_if(probe.paints.begin(), probe.paints.end(),
                                    [&](Clock::time_point p) { return p >= arrival; });
    if (paint != probe.paints.end()) {
      delays.push_back(ms(*paint - arrival));
    }
  }
  print("piece on the main thread -> first repaint", delays);
}

/// CPU seconds the calling thread has used.
double threadCpuSeconds() {
  // Reads the calling thread's own CPU clock, so time spent waiting or in other threads is not
  // included.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// The `i`-th piece of a long answer: words of about 6 characters, a paragraph every 80 pieces
/// (or never, for one long paragraph).
std::string answerPiece(int i, bool paragraphs) {
  // Every word, and "end.\n\n" too, is exactly 6 bytes, so an answer of n pieces is 6n bytes:
  // 12,000 for 2,000 pieces.
  static const char* const kWords[] = {"model ", "panel ", "words ", "quick ", "steady", " text "};
  if (paragraphs && i % 80 == 79) {
    return "end.\n\n";
  }
  return kWords[i % 6];
}

// Streams `pieces` pieces at a fixed pace into a generation window, then reports the main thread's
// CPU time, the gaps between repaints, and how long the whole answer took to show.
void longAnswer(int pieces, bool paragraphs, std::chrono::microseconds pace) {
  WindowManager wm(OverlayServices::panels());
  StreamedPreview run(900);
  auto& [info, producer, executor] = run;
  std::size_t total = 0;
  // The expected byte count lets `shown` tell when the view displays the whole answer.
  for (int i = 0; i < pieces; ++i) {
    total += answerPiece(i, paragraphs).size();
  }

  Probe probe;
  wm.showGenerationWindow(info, executor, false);
  probe.paintPanel = wm.generationWindow();
  // Lets the window finish showing before the probe is installed, and clears any earlier paints,
  // so only repaints caused by the stream are counted.
  waitUntil([] { return false; }, 300ms);
  qApp->installEventFilter(&probe);
  probe.paints.clear();

  // The CPU figure includes the main thread's polling in waitUntil as well as its work on the
  // pieces.
  const double cpuStart = threadCpuSeconds();
  const Clock::time_point start = Clock::now();
  // Sleeping until absolute deadlines stops sleep overshoot from accumulating: at 2 ms, 2,000
  // pieces take about 4 s and 8,000 about 16 s.
  std::thread feeder([producer = producer, pieces, paragraphs, pace] {
    Clock::time_point next = Clock::now();
    for (int i = 0; i < pieces; ++i) {
      producer.yield(answerPiece(i, paragraphs));
      next += pace;
      std::this_thread::sleep_until(next);
    }
    producer.finish();
  });
  // Complete only once the run has finished and the displayed text's UTF-8 size equals the
  // expected total.
  const auto shown = [&] {
    auto* window = qobject_cast<GenerationWindowView*>(wm.generationWindow()->hostingView());
    return executor->generationStatus().kind() == GenerationStatus::Kind::completed &&
           window != nullptr && window->resultView() != nullptr &&
           static_cast<std::size_t>(window->resultView()->displayedText().toUtf8().size()) == total;
  };
  // If 600 s pass first, `done` is false and the line is marked as having given up.
  const bool done = waitUntil(shown, 600s);
  const Clock::time_point end = Clock::now();
  const double cpu = threadCpuSeconds() - cpuStart;
  feeder.join();
  qApp->removeEventFilter(&probe);

  // One repaint paints several widgets of the panel within a moment: the gaps are those between
  // repaints, not between widgets.
  std::vector<double> gaps;
  // Gaps are counted from the stream's start. Paints after `end` are left out, and gaps of 2 ms or
  // less are treated as part of the same repaint, though `last` still moves forward.
  Clock::time_point last = start;
  for (const Clock::time_point paint : probe.paints) {
    if (paint > end) {
      break;
    }
    if (ms(paint - last) > 2.0) {
      gaps.push_back(ms(paint - last));
    }
    last = paint;
  }
  std::sort(gaps.begin(), gaps.end());
  // Uses the same index rule as print; with no gaps, every figure is 0.
  const auto gapAt = [&](double q) {
    return gaps.empty()
               ? 0.0
               : gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(q * gaps.size()))];
  };
  std::printf(
      "%5d pieces (%6zu chars, %s) every %3lld us: main-thread CPU %7.3f s; gaps between "
      "repaints: longest %8.1f ms, p99 %5.1f ms, median %5.1f ms; whole answer shown after "
      "%6.2f s (stream %.2f s)%s\n",
      pieces, total, paragraphs ? "paragraphs   " : "one paragraph",
      static_cast<long long>(pace.count()), cpu, gaps.empty() ? 0.0 : gaps.back(), gapAt(0.99),
      gapAt(0.5), ms(end - start) / 1000.0,
      static_cast<double>(pieces) * static_cast<double>(pace.count()) / 1e6,
      done ? "" : "  (gave up waiting)");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_NO_GLIB", "1");
  QApplication application(argc, argv);
  penwhisk::LinuxPlatform platform;
  std::printf("Overlay latencies (one frame at 60 Hz is 16.7 ms)\n");
  // `--managed` only changes the button's window in the mouse-up benchmark; `--long-only` skips
  // both short benchmarks.
  const bool managed = QCoreApplication::arguments().contains("--managed");
  std::printf("button window %s\n",
              managed ? "managed by the window manager" : "override-redirect");
  if (!QCoreApplication::arguments().contains("--long-only")) {
    mouseUpToButton(managed);
    pieceToRepaint();
  }
  std::printf("Long streamed answers\n");
  // Two answers with paragraphs, then one of 8,000 pieces with no paragraph breaks, all paced at 2
  // ms per piece.
  for (const int pieces : {2000, 8000}) {
    longAnswer(pieces, true, 2ms);
  }
  longAnswer(8000, false, 2ms);
  return 0;
}
