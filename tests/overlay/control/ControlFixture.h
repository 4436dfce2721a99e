/*
 * Builds a test world for the overlay controller and its action coordinator. Every platform port
 * points at a fake owned by the fixture, and the services that were there before are put back on
 * destruction. The settings, permission and action managers are real. The language model, text
 * insertion, cursor snapshot, element frame, pointer and screens are fields or callbacks that the
 * test sets before acting. The window manager and the controller are made lazily by `wm()` and
 * `ctl()`, the controller on top of the window manager, and are torn down in reverse order. Tests
 * then drive the fake scheduler and the Qt loop with `runUntil` and read results from the
 * recording fields.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QtAppSupport.h"
#include "execution/ActionManager.h"
#include "execution/DirectActionExecutor.h"
#include "execution/NonGenerativeActionExecutor.h"
#include "execution/PreviewActionExecutor.h"
#include "overlay/control/ActionExecutionCoordinator.h"
#include "overlay/control/CursorOverlayController.h"
#include "overlay/control/WindowManager.h"
#include "overlay/panels/AnimatedPanel.h"
#include "platform/PlatformServices.h"
#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeEventMonitor.h"
#include "platform/fake/FakeKeySynthesizer.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeScheduler.h"
#include "platform/fake/FakeSecretStore.h"
#include "platform/fake/FakeSystemLog.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWorkspace.h"
#include "settings/SettingsManager.h"
#include "settings/state/PermissionManager.h"

namespace penwhisk::test {

/// A workspace that also records activation requests; an activated application becomes
/// frontmost when `activationLands` is set.
class ActivatingWorkspace final : public FakeWorkspace {
 public:
  // Records each request and reports success even when `activationLands` is false; in that case
  // the frontmost process stays as it was.
  bool activateApplication(std::int64_t pid) override {
    activations.push_back(pid);
    if (activationLands) {
      frontmostPid = pid;
    }
    return true;
  }
  std::vector<std::int64_t> activations;
  bool activationLands = true;
};

/// A language model whose answers the test writes: every request opens a stream that stays
/// open until the test feeds or ends it through `producers`.
class HeldModel {
 public:
  // The system prompt is ignored and only the user prompt is kept. Producers are appended in
  // request order, so `producers.back()` answers the latest request and index 0 the first.
  std::function<TextStream(const std::string&, const std::string&)> function() {
    return [this](const std::string&, const std::string& user) {
      prompts.push_back(user);
      auto [stream, producer] = TextStream::make();
      producers.push_back(producer);
      return stream;
    };
  }
  std::vector<std::string> prompts;
  std::vector<TextStreamProducer> producers;
};

/// Every port faked and installed in `platformServices()`, the settings store, the permission
/// flag, the action manager, and services whose snapshot and element frame the test scripts.
/// The one screen is 1440 x 900 with a visible frame of 1440 x 875 (a 25-point top bar).
class ControlTest : public ::testing::Test, protected WithQtApp {
 protected:
  // The process the fake text area belongs to, launched under the same bundle identifier that
  // `textSnapshot` reports.
  static constexpr std::int64_t kTargetPid = 42;

  ControlTest() {
    // Copied before any port is replaced, so the destructor can restore the global services that
    // later tests rely on.
    m_saved = platformServices();
    PlatformServices& p = platformServices();
    p.accessibility = &ax;
    p.workspace = &workspace;
    p.pasteboard = &pasteboard;
    p.keySynthesizer = &keys;
    p.scheduler = &scheduler;
    p.eventMonitor = &events;
    p.systemLog = &systemLog;

    workspace.launch(kTargetPid, "org.example.editor");
    element = ax.makeElement("field", "AXTextArea");
    ax.setProcessIdentifier(element, kTargetPid);

    settings = std::make_unique<SettingsManager>(defaults, secrets, workspace);
    permission = std::make_unique<PermissionManager>(ax, systemLog, scheduler);
    scheduler.runPending();  // the first trust check lands

    ExecutionEnvironment env;
    env.generateStream = model.function();
    // Both insertion hooks record the plain text in `insertions`, even when `insertionOutcome`
    // says the insertion failed. They report that outcome only if a completion was passed.
    env.insertText = [this](const std::string& text, const ElementRef&,
                            ExecutionEnvironment::InsertionDone done) {
      insertions.push_back(text);
      if (done) {
        done(insertionOutcome);
      }
    };
    env.insertAttributedText = [this](const AttributedText& text, const ElementRef&,
                                      ExecutionEnvironment::InsertionDone done) {
      insertions.push_back(text.plainText);
      if (done) {
        done(insertionOutcome);
      }
    };
    env.pasteboard = &pasteboard;
    env.workspace = &workspace;
    // A fixed instant, so anything derived from the current time is the same on every run.
    env.now = [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4)); };
    // Kept as a member because `makePreviewExecutor` below builds preview executors from it.
    environment = env;
    actionManager = std::make_unique<ActionManager>(*settings, env);

    services.settings = settings.get();
    services.permission = permission.get();
    services.actionManager = actionManager.get();
    services.eventMonitor = &events;
    services.workspace = &workspace;
    services.keySynthesizer = &keys;
    services.scheduler = &scheduler;
    // Counts each read so tests can tell whether a flow took a fresh snapshot or reused one it was
    // given; returns nullopt until a test sets `snapshot`.
    services.getCursorInfo = [this] {
      ++snapshotCount;
      return snapshot;
    };
    // Records the position asked about, then answers with `doubleSlash`; with `textSnapshot` that
    // position is 2.
    services.isDoubleSlashAtLineBeginning = [this](std::int64_t position, const ElementRef&) {
      doubleSlashChecks.push_back(position);
      return doubleSlash;
    };
    services.findDoubleSlashStaticText = [this](const ElementRef&) { return mailSlashPoint; };
    services.getElementFrame = [this](const ElementRef&) { return elementFrame; };
    services.mouseLocation = [this] { return mouse; };
    services.makePreviewExecutor = [this](const Action& action, const CursorInfo& info) {
      return std::make_shared<PreviewActionExecutor>(action, info, std::nullopt, environment);
    };
    services.screens = [this] { return screens; };
    services.writePasteboard = [this](const std::string& text) {
      pasteboard.clearContents();
      pasteboard.setString(text);
    };
  }

  ~ControlTest() override {
    // The controller was built on a reference to the window manager, so it goes first; the
    // services are restored only after pending work has settled.
    controller.reset();
    windowManager.reset();
    settle();
    platformServices() = m_saved;
  }

  WindowManager& wm() {
    // Made on first use, so a test can change `services` fields before any window exists.
    if (!windowManager) {
      windowManager = std::make_unique<WindowManager>(services);
    }
    return *windowManager;
  }
  CursorOverlayController& ctl() {
    // Calling this first also creates the window manager, which the controller keeps a reference
    // to.
    if (!controller) {
      controller = std::make_unique<CursorOverlayController>(wm(), services);
    }
    return *controller;
  }

  /// A snapshot of the text area with `selected` selected and the caret at `caret`.
  CursorInfo textSnapshot(const std::string& selected,
                          std::optional<Point> caret = Point{300, 500}) {
    // The input text is `//` followed by the selection, and caret index 2 sits just after the
    // slashes.
    CursorInfo info;
    info.appBundleIdentifier = "org.example.editor";
    info.windowName = "Notes";
    info.textCursorPosition = 2;
    info.selectedText = selected;
    info.cursorScreenPosition = caret;
    info.isTextInput = true;
    info.inputText = "//" + selected;
    info.elementRole = "AXTextArea";
    info.focusedElement = element;
    return info;
  }

  static Action action(const std::string& name, bool generatesText,
                       ActionInputType inputType = ActionInputType::textSelection) {
    Action a;
    a.name = name;
    // Names the action in the prompt and places both the selection and the user input placeholders
    // in it.
    a.systemPrompt = "Do " + name + ": {{text_selected}}{{user_input}}";
    a.generatesText = generatesText;
    a.inputType = inputType;
    return a;
  }

  /// The panels shown now.
  std::vector<AnimatedPanel*> visiblePanels() {
    // The order here is fixed so tests can compare whole vectors. The notice window is not in the
    // list, so a visible notice leaves the result empty.
    std::vector<AnimatedPanel*> shown;
    for (AnimatedPanel* panel :
         {wm().actionBarWindow(), wm().actionButtonWindow(), wm().actionListWindow(),
          static_cast<AnimatedPanel*>(wm().generationWindow()),
          static_cast<AnimatedPanel*>(wm().inputWindow()), wm().generatingStatusWindow()}) {
      if (panel != nullptr && panel->isVisible()) {
        shown.push_back(panel);
      }
    }
    return shown;
  }
  /// The top-left corner of a panel, bottom-left coordinates.
  static Point topLeft(const AnimatedPanel* panel) {
    // Because y grows upward, the top edge is maxY. A panel placed 4 points right of a caret at
    // {300, 500} gives {304, 500}.
    return {panel->frame().x(), panel->frame().maxY()};
  }

  /// Runs posted calls, the Qt event loop and the fake clock until `done` holds.
  bool runUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    // Each poll first runs the fake scheduler's due calls, so posted tasks land before `done` is
    // checked. The result is what `processUntil` returns, which tests assert true.
    return processUntil(
        [&] {
          scheduler.runPending();
          return done();
        },
        timeoutMs);
  }

  // Public: table-driven tests arrange the fixture through lambdas.
 public:
  FakeAccessibility ax;
  ActivatingWorkspace workspace;
  FakePasteboard pasteboard;
  FakeKeySynthesizer keys;
  FakeScheduler scheduler;
  FakeEventMonitor events;
  FakeSystemLog systemLog;
  FakeUserDefaults defaults;
  FakeSecretStore secrets;
  std::unique_ptr<SettingsManager> settings;
  std::unique_ptr<PermissionManager> permission;
  HeldModel model;
  std::vector<std::string> insertions;
  /// What every insertion reports.
  InsertionOutcome insertionOutcome = InsertionOutcome::inserted;
  ExecutionEnvironment environment;
  std::unique_ptr<ActionManager> actionManager;
  OverlayServices services;
  std::shared_ptr<const FakeElement> element;

  std::optional<CursorInfo> snapshot;
  int snapshotCount = 0;
  bool doubleSlash = false;
  std::vector<std::int64_t> doubleSlashChecks;
  std::optional<Point> mailSlashPoint;
  // Spans x from 100 across 600 points. The default pointer {250, 450} falls inside it, and moving
  // x to 50 puts it outside.
  std::optional<Rect> elementFrame = Rect(100, 400, 600, 300);
  Point mouse{250, 450};
  std::vector<ScreenInfo> screens{{Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875)}};

  std::unique_ptr<WindowManager> windowManager;
  std::unique_ptr<CursorOverlayController> controller;

 private:
  PlatformServices m_saved;
};

}  // namespace penwhisk::test
