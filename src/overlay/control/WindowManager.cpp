#include "overlay/control/WindowManager.h"

#include "execution/PreviewActionExecutor.h"
#include "overlay/control/FocusReturn.h"
#include "overlay/control/WindowPreviewRun.h"
#include "overlay/panels/AnimatedPanel.h"
#include "overlay/views/ActionBarView.h"
#include "overlay/views/ActionButtonView.h"
#include "overlay/views/ActionListWindowView.h"
#include "overlay/views/GeneratingStatusView.h"
#include "overlay/views/GenerationWindowView.h"
#include "overlay/views/InputView.h"
#include "overlay/views/NoticeView.h"
#include "platform/Scheduler.h"

namespace penwhisk {

namespace {

// Content sizes of the start panels, in points (width x height).
constexpr Size kActionBarSize{300, 40};
constexpr Size kActionButtonSize{40, 40};
constexpr Size kActionListSize{200, 300};
constexpr Size kGeneratingStatusSize{150, 40};
// The generation window: room for the instruction field, or only for the result's first line.
constexpr double kGenerationWidth = 400;
constexpr double kGenerationHeightWithInput = 80;
constexpr double kGenerationHeight = 40;

}  // namespace

WindowManager& WindowManager::shared() {
  static WindowManager* instance = new WindowManager(OverlayServices::panels());
  return *instance;
}

WindowManager::WindowManager(OverlayServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
  // The start panels hold placeholder views until their first show.
  m_actionBarWindow = configurePanel(
      new AnimatedPanel(), new ActionBarView({}, [](const Action&, const CursorInfo&) {}, {}));
  m_actionButtonWindow = configurePanel(new AnimatedPanel(), new ActionButtonView([] {}));
  m_actionListWindow =
      configurePanel(new AnimatedPanel(),
                     new ActionListWindowView({}, {}, [](const Action&, const CursorInfo&) {}));
  m_generatingStatusWindow = configurePanel(new AnimatedPanel(), new GeneratingStatusView());
  m_actionBarWindow->setContentSize(kActionBarSize);
  m_actionButtonWindow->setContentSize(kActionButtonSize);
  m_actionListWindow->setContentSize(kActionListSize);
  m_generatingStatusWindow->setContentSize(kGeneratingStatusSize);
}

WindowManager::~WindowManager() {
  delete m_actionBarWindow;
  delete m_actionButtonWindow;
  delete m_actionListWindow;
  delete m_generationWindow.data();
  delete m_inputWindow.data();
  delete m_generatingStatusWindow;
  delete m_noticeWindow;
}

AnimatedPanel* WindowManager::configurePanel(AnimatedPanel* panel, QWidget* rootView) {
  if (m_services.screens) {
    panel->setScreenSource(m_services.screens);
  }
  panel->setFrame(Rect(0, 0, 1, 1));
  // From here on the panel follows the view's size changes (an elastic resize).
  panel->setHostingView(rootView);
  panel->setContentSize(panel->fittingSize());
  return panel;
}

std::optional<Point> WindowManager::caretAnchor(const CursorInfo& cursorInfo) const {
  if (cursorInfo.cursorScreenPosition) {
    return cursorInfo.cursorScreenPosition;
  }
  if (m_actionButtonPosition) {
    return m_actionButtonPosition;
  }
  if (m_actionBarWindow != nullptr) {
    return m_actionBarWindow->frame().origin;
  }
  return std::nullopt;
}

void WindowManager::place(AnimatedPanel* panel, Point anchor) {
  // The panel hangs below the anchor, its top-left corner 4 points to the right of it (above
  // it when there is no room below).
  panel->placeAtAnchor(anchor, kAnchorOffsetX);
}

void WindowManager::showActionBar(const std::vector<Action>& actions, const CursorInfo& cursorInfo,
                                  PerformAction performAction, Point anchor) {
  if (AnimatedPanel* bar = m_actionBarWindow) {
    bar->setHostingView(new ActionBarView(actions, std::move(performAction), cursorInfo));
    bar->setContentSize(bar->fittingSize());
    place(bar, anchor);
    bar->orderFront();
  }
  hideAllWindows(m_actionBarWindow);
}

void WindowManager::showActionButton(Point anchor, std::function<void()> action) {
  AnimatedPanel* button = m_actionButtonWindow;
  if (button != nullptr) {
    // The button keeps its 40 x 40 panel.
    button->setHostingView(new ActionButtonView(std::move(action)));
    place(button, anchor);
  }
  m_actionButtonPosition = anchor;
  if (button != nullptr) {
    button->orderFront();
  }
  hideAllWindows(button);
}

void WindowManager::showActionList(const std::optional<CursorInfo>& cursorInfo,
                                   const std::vector<Action>& actions,
                                   PerformAction performAction) {
  if (!cursorInfo) {
    return;
  }
  const std::optional<Point> anchor =
      cursorInfo->cursorScreenPosition ? cursorInfo->cursorScreenPosition : m_actionButtonPosition;
  if (!anchor) {
    return;
  }
  if (AnimatedPanel* list = m_actionListWindow) {
    list->setHostingView(new ActionListWindowView(actions, *cursorInfo, std::move(performAction)));
    list->setContentSize(list->fittingSize());
    place(list, *anchor);
    // A plain panel cannot become key: this only brings it forward.
    list->makeKeyAndOrderFront();
  }
  hideAllWindows(m_actionListWindow);
}

void WindowManager::showGenerationWindow(const CursorInfo& cursorInfo,
                                         std::shared_ptr<PreviewActionExecutor> executor,
                                         bool requiresUserInput) {
  if (!presentGenerationWindow(cursorInfo, executor, requiresUserInput)) {
    return;
  }
  if (!requiresUserInput && executor) {
    // Nothing to wait for: the answer starts streaming at once, from the event loop.
    if (m_services.scheduler != nullptr) {
      m_services.scheduler->post([executor] { executor->execute(); });
    } else {
      executor->execute();
    }
  }
}

void WindowManager::showAnswerNotInserted(const CursorInfo& cursorInfo,
                                          std::shared_ptr<PreviewActionExecutor> executor,
                                          const std::string& answer) {
  if (!executor || !presentGenerationWindow(cursorInfo, executor, false)) {
    return;
  }
  // After the window is built: the view takes the answer as a change of the run's text.
  executor->showAnswer(answer);
}

void WindowManager::showRunFailure(const CursorInfo& cursorInfo,
                                   std::shared_ptr<PreviewActionExecutor> executor,
                                   const ProviderError& error) {
  if (!executor || !presentGenerationWindow(cursorInfo, executor, false)) {
    return;
  }
  executor->showFailure(error);
}

bool WindowManager::presentGenerationWindow(const CursorInfo& cursorInfo,
                                            const std::shared_ptr<PreviewActionExecutor>& executor,
                                            bool requiresUserInput) {
  const std::optional<Point> anchor = caretAnchor(cursorInfo);
  if (!anchor) {
    return false;
  }
  // The run object belongs to the view: a replaced view lets go of its executor, which a run
  // still streaming keeps alive by itself.
  QPointer<WindowManager> self(this);
  auto* run = new WindowPreviewRun(
      executor, m_services.llm,
      [self](const std::shared_ptr<PreviewActionExecutor>& notInserted, const std::string& text) {
        if (self) {
          self->showAnswerNotInserted(notInserted->cursorInfo(), notInserted, text);
        }
      });
  GenerationWindowView::Callbacks callbacks;
  callbacks.onClose = [this] { closeGenerationWindow(); };
  callbacks.hideAllWindows = [this] { hideAllWindows(); };
  callbacks.writePasteboard = m_services.writePasteboard;
  auto* view = new GenerationWindowView(run, requiresUserInput, std::move(callbacks));
  run->setParent(view);
  if (m_generationWindow) {
    m_generationWindow->setHostingView(view);
  } else {
    auto* panel = new KeyboardEnabledPanel();
    configurePanel(panel, view);
    m_generationWindow = panel;
  }
  KeyboardEnabledPanel* panel = m_generationWindow;
  // Escape wherever the focus is in the window (there may be no instruction field to take it):
  // the run is reset and every panel hidden, as Escape in the field does.
  panel->setEscapeAction([view = QPointer<GenerationWindowView>(view)] {
    if (view) {
      view->resetAction();
    }
  });
  panel->setContentSize(
      {kGenerationWidth, requiresUserInput ? kGenerationHeightWithInput : kGenerationHeight});
  place(panel, *anchor);
  panel->makeKeyAndOrderFront();
  hideAllWindows(panel);
  return true;
}

void WindowManager::showInputWindow(const CursorInfo& cursorInfo,
                                    std::function<void(const std::string&)> onSubmit) {
  const std::optional<Point> anchor = caretAnchor(cursorInfo);
  if (!anchor) {
    return;
  }
  // The panel has the focus while the user types; it goes back to the snapshot's window before
  // the run starts, so that the answer's paste reaches that window.
  auto submit = [cursorInfo, onSubmit = std::move(onSubmit)](const std::string& text) {
    returnFocusToSnapshot(cursorInfo, [onSubmit, text] {
      if (onSubmit) {
        onSubmit(text);
      }
    });
  };
  auto* view = new InputView(std::move(submit));
  if (m_inputWindow) {
    m_inputWindow->setHostingView(view);
  } else {
    auto* panel = new KeyboardEnabledPanel();
    configurePanel(panel, view);
    m_inputWindow = panel;
  }
  KeyboardEnabledPanel* panel = m_inputWindow;
  panel->setEscapeAction([this] { hideAllWindows(); });
  panel->setContentSize(panel->fittingSize());
  place(panel, *anchor);
  panel->makeKeyAndOrderFront();
  hideAllWindows(panel);
}

void WindowManager::showGeneratingStatus(const CursorInfo& cursorInfo) {
  const std::optional<Point> anchor = caretAnchor(cursorInfo);
  if (!anchor) {
    return;
  }
  if (AnimatedPanel* indicator = m_generatingStatusWindow) {
    place(indicator, *anchor);
    indicator->orderFront();
  }
  hideAllWindows(m_generatingStatusWindow);
}

void WindowManager::showNotice(const std::string& message, Point anchor) {
  auto* view = new NoticeView(QString::fromStdString(message));
  if (m_noticeWindow == nullptr) {
    m_noticeWindow = configurePanel(new AnimatedPanel(), view);
  } else {
    m_noticeWindow->setHostingView(view);
  }
  m_noticeWindow->setContentSize(m_noticeWindow->fittingSize());
  place(m_noticeWindow, anchor);
  m_noticeWindow->orderFront();
  hideAllWindows(m_noticeWindow);
  if (Scheduler* scheduler = m_services.scheduler) {
    if (m_noticeTimer) {
      scheduler->cancel(*m_noticeTimer);
    }
    QPointer<WindowManager> self(this);
    m_noticeTimer = scheduler->scheduleAfter(kNoticeDuration, [self] {
      if (self && self->m_noticeWindow != nullptr) {
        self->m_noticeTimer.reset();
        self->m_noticeWindow->orderOut();
      }
    });
  }
}

void WindowManager::hideAllWindows() {
  hideAllWindows(nullptr);
}

void WindowManager::hideAllWindows(AnimatedPanel* except) {
  AnimatedPanel* const panels[] = {
      m_actionBarWindow,        m_actionButtonWindow, m_actionListWindow, m_generationWindow.data(),
      m_generatingStatusWindow, m_inputWindow.data(), m_noticeWindow};
  for (AnimatedPanel* panel : panels) {
    if (panel != nullptr && panel != except) {
      panel->orderOut();
    }
  }
}

void WindowManager::closeGenerationWindow() {
  if (KeyboardEnabledPanel* panel = m_generationWindow) {
    m_generationWindow = nullptr;
    panel->close();
    // Called from the window's own buttons and keys: the panel goes once they have returned.
    panel->deleteLater();
  }
}

}  // namespace penwhisk
