// The overlay's roads on the real headless desktop: this process is Penwhisk (the Linux
// platform, the shared settings, language-model manager and overlay controller), the other
// application is the GTK or Qt target, the language model an OpenAI-compatible server on
// 127.0.0.1 that streams a known answer. Pictures of each panel go to artifacts/overlay/.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "X11TestSupport.h"
#include "capture/AttributeReader.h"
#include "capture/SystemHelper.h"
#include "execution/PreviewActionExecutor.h"
#include "overlay/control/ActionExecutionCoordinator.h"
#include "overlay/control/CursorOverlayController.h"
#include "overlay/control/WindowManager.h"
#include "overlay/panels/AnimatedPanel.h"
#include "overlay/views/ActionListWindowView.h"
#include "overlay/views/GenerationWindowView.h"
#include "overlay/views/InputView.h"
#include "platform/Pasteboard.h"
#include "platform/PlatformServices.h"
#include "platform/Screens.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxPlatform.h"
#include "settings/SettingsManager.h"

namespace penwhisk {
namespace {

using e2e::TargetApp;
using e2e::waitUntil;
using e2e::xdotool;
using namespace std::chrono_literals;

/// An OpenAI-compatible chat-completions server streaming `pieces`; after the first piece it
/// waits until `release()` (or a bound), so a test can look at the window mid-stream.
class AnswerServer {
 public:
  // Registers one streaming chat-completions handler, binds a free port on the loopback address,
  // then runs `listen_after_bind` on its own thread. The loop spins until the server reports it is
  // running, so `baseUrl()` and the first request work as soon as the constructor returns.
  AnswerServer() {
    m_server.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on the server's thread, so the count is atomic for the test thread to
      // read.
      ++requests;
      // Each piece becomes one server-sent `data:` block holding a `delta.content`, the shape an
      // OpenAI-compatible stream uses. Pieces are pasted into the JSON unescaped, so they must
      // hold no quote or backslash.
      res.set_chunked_content_provider(
          "text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
            for (std::size_t i = 0; i < pieces.size(); ++i) {
              const std::string block =
                  "data: {\"choices\":[{\"delta\":{\"content\":\"" + pieces[i] + "\"}}]}\n\n";
              sink.write(block.data(), block.size());
              // Only the first piece is followed by a wait, so a held answer shows exactly "Short"
              // until `release()`. The predicate makes a release that came before the wait pass at
              // once, and the 10 s bound finishes the answer even if no test releases it.
              if (i == 0) {
                std::unique_lock lock(m_mutex);
                m_released.wait_for(lock, 10s, [this] { return m_open; });
              }
            }
            // The `[DONE]` block ends the stream for the client; `sink.done()` then closes the
            // chunked response.
            const std::string done = "data: [DONE]\n\n";
            sink.write(done.data(), done.size());
            sink.done();
            return true;
          });
    });
    // Binding before listening fixes the port now, so `baseUrl()` is right before the listening
    // thread starts.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) {
      std::this_thread::sleep_for(1ms);
    }
  }
  ~AnswerServer() {
    // Releasing first wakes any handler still waiting after its first piece, so `stop()` is not
    // held up for up to 10 s.
    release();
    m_server.stop();
    m_thread.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  /// The next answers stop after their first piece until `release()`.
  void hold() {
    std::lock_guard lock(m_mutex);
    m_open = false;
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      // The flag changes under the lock, but the waiters are woken after it is dropped, so a woken
      // handler does not block on it straight away.
      m_open = true;
    }
    m_released.notify_all();
  }

  // Joined, the pieces make `kAnswer`; tests compare against both the first piece and the whole.
  std::vector<std::string> pieces{"Short", " and", " clear."};
  std::atomic<int> requests{0};

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_released;
  // Starts open so answers stream straight through unless a test calls `hold()`.
  bool m_open = true;
};

// Set by `main` before any test runs; the fixture and the tests reach the server only through it.
AnswerServer* g_server = nullptr;
constexpr const char* kAnswer = "Short and clear.";

class OverlayDesktopTest : public ::testing::Test {
 protected:
  // The settings manager and the overlay controller are shared singletons that outlive each test,
  // so each test starts from preview on, quick mode off, no panels, and an open server, even if
  // the previous test failed while the server was held.
  void SetUp() override {
    SettingsManager& settings = SettingsManager::shared();
    settings.setIsGenerationPreviewEnabled(true);
    settings.setIsQuickModeEnabled(false);
    settings.setAlwaysShowOverlayWhenNoTextIsSelected(false);
    wm().hideAllWindows();
    g_server->release();
  }

  static CursorOverlayController& controller() { return CursorOverlayController::shared(); }
  static WindowManager& wm() { return controller().windowManager(); }

  /// The first screen's height: bottom-left frames flip about it.
  static double flipHeight() {
    // Frames are bottom-left based; subtracting a y from this height gives the top-left y that
    // xdotool and screen grabs use.
    return platformServices().screens->screens().front().frame.height();
  }
  static QRect onScreen(const AnimatedPanel* panel) {
    // Gives the panel's frame in top-left screen coordinates, the space in which pointer moves and
    // grabs happen.
    return toTopLeft(panel->frame(), flipHeight());
  }
  static bool visible(const AnimatedPanel* panel) { return panel != nullptr && panel->isVisible(); }

  /// A picture of a panel as the screen shows it (with a margin for the glow).
  static void savePicture(const AnimatedPanel* panel, const QString& name) {
    QDir().mkpath(PENWHISK_OVERLAY_ARTIFACTS);
    // Let the panel's paint reach the screen first.
    waitUntil([] { return false; }, 150ms);
    // Twelve pixels on each side: a 40 x 40 button gives a 64 x 64 picture.
    const QRect r = onScreen(panel).adjusted(-12, -12, 12, 12);
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    EXPECT_TRUE(shot.save(QString(PENWHISK_OVERLAY_ARTIFACTS) + "/" + name));
  }

  static void clickAt(QPoint p) {
    ASSERT_TRUE(xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}));
    // A short pause between the move and the click, so the pointer's new position is seen before
    // the press.
    waitUntil([] { return false; }, 50ms);
    ASSERT_TRUE(xdotool({"click", "1"}));
  }
  /// Double-clicks the first word of the target's focused field, found through our own
  /// snapshot of it.
  static void selectFirstWord() {
    std::optional<Rect> frame;
    // Polls up to 5 s until our own snapshot reports a focused element with a frame; a snapshot
    // without a focused element or frame counts as not yet.
    ASSERT_TRUE(waitUntil(
        [&] {
          const std::optional<CursorInfo> info = SystemHelper::shared().getCursorInfo();
          frame = info ? getElementFrame(info->focusedElement) : std::nullopt;
          return frame.has_value();
        },
        5s));
    const QRect field = toTopLeft(*frame, flipHeight());
    // 28 points in from the left edge and 17 down, or half the height in a field lower than 34: a
    // field 24 high gives top + 12. This lands on "Wordy", the first word the targets are given.
    const QPoint word(field.left() + 28, field.top() + std::min(17, field.height() / 2));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(word.x()), QString::number(word.y())}));
    waitUntil([] { return false; }, 100ms);
    // Two clicks 80 ms apart with button 1, a double-click that selects the word under the
    // pointer.
    ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
  }

  /// Selects a word, checks the button at the pointer, taps it and picks "Concise".
  void pickConcise(const QString& picturePrefix) {
    selectFirstWord();
    ASSERT_TRUE(waitUntil([] { return visible(wm().actionButtonWindow()); }, 5s))
        << "no action button after the selection";
    // The pointer position the manager recorded is bottom-left based, hence the flip in the y
    // check below.
    const std::optional<Point> pointer = wm().actionButtonPosition();
    ASSERT_TRUE(pointer);
    const QRect button = onScreen(wm().actionButtonWindow());
    // Top-left 4 points right of the pointer, at its height.
    EXPECT_NEAR(button.left(), pointer->x + 4, 1);
    // Example: with a flip height of 1080 and a pointer y of 700, the button's top must be 380,
    // within one pixel for rounding.
    EXPECT_NEAR(button.top(), flipHeight() - pointer->y, 1);
    // An empty prefix skips the pictures, for runs that only need the action picked.
    if (!picturePrefix.isEmpty()) {
      savePicture(wm().actionButtonWindow(), picturePrefix + "action-button.png");
    }

    // Tapping the button's centre opens the action list next to it.
    clickAt(button.center());
    ASSERT_TRUE(waitUntil([] { return visible(wm().actionListWindow()); }, 5s))
        << "no action list after the button";
    AnimatedPanel* listPanel = wm().actionListWindow();
    auto* list = qobject_cast<ActionListWindowView*>(listPanel->hostingView());
    ASSERT_NE(list, nullptr);
    waitUntil([] { return false; }, 350ms);  // the list's panel settles at its size
    if (!picturePrefix.isEmpty()) {
      savePicture(listPanel, picturePrefix + "action-list.png");
    }
    // Rows are looked up by the action's index, so the row's position equals the action's position
    // in `availableActions()`.
    const auto& actions = list->availableActions();
    const auto concise = std::find_if(actions.begin(), actions.end(),
                                      [](const Action& a) { return a.name == "Concise"; });
    ASSERT_NE(concise, actions.end());
    QWidget* row = list->row(static_cast<std::size_t>(concise - actions.begin()));
    // The row's centre is mapped into panel coordinates and then offset by the panel's top-left on
    // screen to give the point to click.
    const QPoint inPanel = row->mapTo(listPanel, row->rect().center());
    clickAt(onScreen(listPanel).topLeft() + inPanel);
  }
};

TEST_F(OverlayDesktopTest, RewriteInPreviewReplacesTheSelectionAndKeepsTheClipboard) {
  // Both toolkits run in one test, so `SetUp` runs once for the two passes; each pass opens its
  // own target window, which is gone when the pass ends.
  for (const auto toolkit : {TargetApp::Toolkit::gtk, TargetApp::Toolkit::qt}) {
    const bool gtk = toolkit == TargetApp::Toolkit::gtk;
    SCOPED_TRACE(gtk ? "GTK" : "Qt");
    TargetApp app(toolkit, TargetApp::Field::single, "Wordy sentence here", "Preview target");
    ASSERT_TRUE(app.waitActive());
    Pasteboard& pasteboard = *platformServices().pasteboard;
    // A known clipboard string lets the end of the pass check that the insert leaves the user's
    // clipboard as it found it.
    pasteboard.clearContents();
    pasteboard.setString("what the user copied");

    // Holding the server stops the answer after "Short", so the streaming state can be checked and
    // pictured.
    g_server->hold();
    pickConcise(gtk ? "gtk-" : "qt-");
    ASSERT_TRUE(waitUntil([] { return visible(wm().generationWindow()); }, 5s));
    auto* view = qobject_cast<GenerationWindowView*>(wm().generationWindow()->hostingView());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return view->resultText() == "Short"; }, 10s));
    // Pictures are taken on the GTK pass only, so both passes do not write the same file names.
    if (gtk) {
      waitUntil([] { return false; }, 350ms);
      savePicture(wm().generationWindow(), "generation-window-streaming.png");
    }
    g_server->release();
    ASSERT_TRUE(waitUntil([&] { return view->resultText() == kAnswer; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return view->resultView() != nullptr; }, 5s));
    waitUntil([] { return false; }, 400ms);  // the button row fades in
    if (gtk) {
      savePicture(wm().generationWindow(), "generation-window-completed.png");
    }

    // Ctrl+Return accepts the previewed answer; it replaces the selected "Wordy", leaving "Short
    // and clear. sentence here".
    ASSERT_TRUE(xdotool({"key", "ctrl+Return"}));
    ASSERT_TRUE(waitUntil([&] { return app.fieldText() == "Short and clear. sentence here"; }, 10s))
        << "field holds: " << app.fieldText().value_or("(nothing)");
    ASSERT_TRUE(waitUntil([&] { return pasteboard.string() == "what the user copied"; }, 5s));
    // An accepted insert closes the generation window outright rather than only hiding it.
    EXPECT_EQ(wm().generationWindow(), nullptr);
  }
}

TEST_F(OverlayDesktopTest, DirectRunShowsTheIndicatorThenInserts) {
  // With the preview off, a picked action runs straight away and shows only the small generating
  // indicator.
  SettingsManager::shared().setIsGenerationPreviewEnabled(false);
  for (const auto toolkit : {TargetApp::Toolkit::gtk, TargetApp::Toolkit::qt}) {
    const bool gtk = toolkit == TargetApp::Toolkit::gtk;
    SCOPED_TRACE(gtk ? "GTK" : "Qt");
    TargetApp app(toolkit, TargetApp::Field::single, "Wordy sentence here", "Direct target");
    ASSERT_TRUE(app.waitActive());
    Pasteboard& pasteboard = *platformServices().pasteboard;
    pasteboard.clearContents();
    pasteboard.setString("what the user copied");
    g_server->hold();
    pickConcise("");
    // The held server keeps the run going, so the indicator stays up long enough to be seen and
    // pictured.
    ASSERT_TRUE(waitUntil([] { return visible(wm().generatingStatusWindow()); }, 5s));
    if (gtk) {
      savePicture(wm().generatingStatusWindow(), "generating-indicator.png");
    }
    g_server->release();
    ASSERT_TRUE(waitUntil([&] { return app.fieldText() == "Short and clear. sentence here"; }, 10s))
        << "field holds: " << app.fieldText().value_or("(nothing)");
    // The indicator goes away once the run has inserted its answer.
    ASSERT_TRUE(waitUntil([] { return !visible(wm().generatingStatusWindow()); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return pasteboard.string() == "what the user copied"; }, 5s));
  }
}

TEST_F(OverlayDesktopTest, DoubleSlashOpensComposeAndTheSlashesAreGone) {
  TargetApp app(TargetApp::Toolkit::gtk, TargetApp::Field::multi, "", "Compose target");
  ASSERT_TRUE(app.waitActive());
  // The 60 ms gap sends "//" as two separate keystrokes into the target's empty multi-line field.
  ASSERT_TRUE(xdotool({"type", "--delay", "60", "//"}));
  ASSERT_TRUE(waitUntil([] { return visible(wm().generationWindow()); }, 5s))
      << "no compose window; field holds: " << app.fieldText().value_or("(nothing)");
  // Once the compose window opens, the typed slashes are taken back out of the field.
  ASSERT_TRUE(waitUntil([&] { return app.fieldText() == ""; }, 5s))
      << "field holds: " << app.fieldText().value_or("(nothing)");
  auto* view = qobject_cast<GenerationWindowView*>(wm().generationWindow()->hostingView());
  ASSERT_NE(view, nullptr);
  // A compose window waits for an instruction before it runs anything.
  EXPECT_TRUE(view->requiresUserInput());
  waitUntil([] { return false; }, 350ms);
  savePicture(wm().generationWindow(), "generation-window-compose.png");

  // Typed into our own panel: the controller never sees these keys, so the panel stays.
  ASSERT_TRUE(xdotool({"type", "--delay", "30", "a greeting"}));
  // `SetUp` released the server, so the whole answer streams without a pause.
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(waitUntil([&] { return view->resultText() == kAnswer; }, 10s))
      << "instruction: " << view->userInput();
  ASSERT_TRUE(waitUntil([&] { return view->resultView() != nullptr; }, 5s));
  waitUntil([] { return false; }, 400ms);
  ASSERT_TRUE(xdotool({"key", "ctrl+Return"}));
  // The field was empty, so after the insert it holds exactly the answer.
  ASSERT_TRUE(waitUntil([&] { return app.fieldText() == kAnswer; }, 10s))
      << "field holds: " << app.fieldText().value_or("(nothing)");
}

TEST_F(OverlayDesktopTest, DoubleSlashWithoutPreviewTakesTheInstructionInTheInputPanel) {
  SettingsManager::shared().setIsGenerationPreviewEnabled(false);
  TargetApp app(TargetApp::Toolkit::gtk, TargetApp::Field::multi, "", "Input target");
  ASSERT_TRUE(app.waitActive());
  ASSERT_TRUE(xdotool({"type", "--delay", "60", "//"}));
  // Without the preview, "//" opens the input panel instead of the generation window.
  ASSERT_TRUE(waitUntil([] { return visible(wm().inputWindow()); }, 5s));
  ASSERT_TRUE(waitUntil([&] { return app.fieldText() == ""; }, 5s));
  waitUntil([] { return false; }, 350ms);
  savePicture(wm().inputWindow(), "input-panel.png");
  ASSERT_TRUE(xdotool({"type", "--delay", "30", "a greeting"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  // Return submits the instruction, and the answer is inserted directly, with no preview to
  // accept.
  ASSERT_TRUE(waitUntil([&] { return app.fieldText() == kAnswer; }, 10s))
      << "field holds: " << app.fieldText().value_or("(nothing)");
}

TEST_F(OverlayDesktopTest, KeysAndClicksInTheOtherApplicationHideThePanels) {
  TargetApp app(TargetApp::Toolkit::qt, TargetApp::Field::single, "Wordy sentence here",
                "Hide target");
  ASSERT_TRUE(app.waitActive());
  selectFirstWord();
  ASSERT_TRUE(waitUntil([] { return visible(wm().actionButtonWindow()); }, 5s));
  // A key sent to the target hides the action button.
  ASSERT_TRUE(xdotool({"key", "Right"}));
  ASSERT_TRUE(waitUntil([] { return !visible(wm().actionButtonWindow()); }, 5s));

  selectFirstWord();
  ASSERT_TRUE(waitUntil([] { return visible(wm().actionButtonWindow()); }, 5s));
  // Moving 60 pixels down takes the pointer off the button, so the right-button press lands in the
  // target and not on our panel.
  ASSERT_TRUE(xdotool({"mousemove_relative", "--", "0", "60"}));
  ASSERT_TRUE(xdotool({"mousedown", "3"}));
  ASSERT_TRUE(waitUntil([] { return !visible(wm().actionButtonWindow()); }, 5s));
  // The right button is released and Escape sent to the target, so no later test starts with the
  // button held down.
  ASSERT_TRUE(xdotool({"mouseup", "3"}));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
}

TEST_F(OverlayDesktopTest, QuickModeShowsTheActionBarAtTheCaret) {
  // Quick mode shows the action bar after a selection instead of the single button.
  SettingsManager::shared().setIsQuickModeEnabled(true);
  TargetApp app(TargetApp::Toolkit::gtk, TargetApp::Field::single, "Wordy sentence here",
                "Quick target");
  ASSERT_TRUE(app.waitActive());
  selectFirstWord();
  ASSERT_TRUE(waitUntil([] { return visible(wm().actionBarWindow()); }, 5s));
  waitUntil([] { return false; }, 350ms);
  savePicture(wm().actionBarWindow(), "action-bar.png");
}

}  // namespace
}  // namespace penwhisk

int main(int argc, char** argv) {
  // The entry point's configuration: Qt must not run glib's default context.
  qputenv("QT_NO_GLIB", "1");
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  // Made before anything asks for the platform services used by the fixture and the defaults
  // below.
  penwhisk::LinuxPlatform platform;
  // The test desktop runs no compositing manager: panels cut themselves to their cards.
  penwhisk::AnimatedPanel::setShapeToContent(true);
  // Lives for the whole of `main`, so it outlives every test that reaches it through `g_server`.
  penwhisk::AnswerServer server;
  penwhisk::g_server = &server;
  // What a user would have set up: the OpenAI-compatible back end at our server.
  penwhisk::UserDefaults& defaults = *penwhisk::platformServices().userDefaults;
  // The provider type and base domain point the back end at the local server; onboarding is marked
  // done, as it would be for a user who had set these up.
  defaults.set("selectedProviderType", std::string("openAI"));
  defaults.set("openAIBaseDomain", server.baseUrl());
  defaults.set("isOnboardingComplete", true);
  // The shared controller is made last, after the platform, server and defaults are in place, so
  // it is up before the first test runs.
  penwhisk::CursorOverlayController::shared();
  const int result = RUN_ALL_TESTS();
  return result;
}
