/*
 * Turns a picked action, the compose gesture or the cursor-menu shortcut into a run. Each entry
 * point works on a cursor snapshot, builds a preview executor through the services' factory or any
 * other through the action manager, installs it with setCurrentExecutor (which cancels a different
 * run still held) and asks the window manager for the matching panel. Direct runs start on a
 * posted task; when they end, the generating indicator goes and an unpasted answer or a failure
 * reopens as a finished preview. Callbacks hold the coordinator and window manager through
 * QPointer, so they do nothing once either is gone.
 */
#include "overlay/control/ActionExecutionCoordinator.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "execution/ActionManager.h"
#include "execution/DirectActionExecutor.h"
#include "execution/PreviewActionExecutor.h"
#include "overlay/control/WindowManager.h"
#include "overlay/panels/AnimatedPanel.h"
#include "platform/Accessibility.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"
#include "settings/SettingsManager.h"
#include "settings/state/PermissionManager.h"

namespace penwhisk {

ActionExecutionCoordinator::ActionExecutionCoordinator(OverlayServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
  // Quitting lets go of the run under way: its connection closes instead of being waited for.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    // The lambda reads m_currentExecutor when the signal fires, so it cancels whichever run is
    // current at quit, not the one held at construction.
    connect(application, &QCoreApplication::aboutToQuit, this, [this] {
      if (m_currentExecutor) {
        m_currentExecutor->cancel();
      }
    });
  }
}

// Every connection gathered in m_cancellables is cut, including those the overlay controller
// pushed, and only then is the run still held cancelled.
ActionExecutionCoordinator::~ActionExecutionCoordinator() {
  for (const QMetaObject::Connection& connection : m_cancellables) {
    QObject::disconnect(connection);
  }
  if (m_currentExecutor) {
    m_currentExecutor->cancel();
  }
}

// Handing back the executor already held cancels nothing; any other replacement, null included,
// cancels the held run first. Example: a preview run replaced by a direct run is cancelled, while
// the same shared_ptr set twice keeps running.
void ActionExecutionCoordinator::setCurrentExecutor(std::shared_ptr<ActionExecutor> executor) {
  if (m_currentExecutor && m_currentExecutor != executor) {
    m_currentExecutor->cancel();
  }
  m_currentExecutor = std::move(executor);
}

// Null unless the current executor is a DirectActionExecutor whose status is still generating; a
// direct run that has finished or failed is not returned, so Escape and typed keys leave it alone.
DirectActionExecutor* ActionExecutionCoordinator::generatingDirectRun() const {
  auto* direct = dynamic_cast<DirectActionExecutor*>(m_currentExecutor.get());
  if (direct == nullptr ||
      direct->generationStatus().kind() != GenerationStatus::Kind::generating) {
    return nullptr;
  }
  return direct;
}

// Only a direct run still generating is cancelled; on false the caller goes on to treat Escape as
// an ordinary key press.
bool ActionExecutionCoordinator::cancelDirectRun(WindowManager& windowManager) {
  DirectActionExecutor* direct = generatingDirectRun();
  if (direct == nullptr) {
    return false;
  }
  direct->cancel();
  // The indicator window may not exist; it is ordered out only when the window manager has one.
  if (AnimatedPanel* indicator = windowManager.generatingStatusWindow()) {
    indicator->orderOut();
  }
  return true;
}

void ActionExecutionCoordinator::noteKeyTyped() {
  if (DirectActionExecutor* direct = generatingDirectRun()) {
    // With no generating direct run the typed key changes nothing here.
    direct->offerAnswerInsteadOfPasting();
  }
}

// Uses the services' scheduler when one is set; otherwise a zero-delay single-shot timer with this
// object as context, which Qt drops if the coordinator is destroyed first.
void ActionExecutionCoordinator::post(std::function<void()> work) {
  if (m_services.scheduler != nullptr) {
    m_services.scheduler->post(std::move(work));
  } else {
    QTimer::singleShot(0, this, std::move(work));
  }
}

void ActionExecutionCoordinator::startCompose(const CursorInfo& cursorInfo,
                                              WindowManager& windowManager) {
  // Works on the given snapshot, not a fresh one; with preview off, the input panel's submit goes
  // through submitCallback to execute.
  const Action compose = m_services.settings->composeAction();
  if (m_services.settings->isGenerationPreviewEnabled()) {
    // A preview executor whatever the compose action's generatesText says.
    std::shared_ptr<PreviewActionExecutor> executor =
        m_services.makePreviewExecutor(compose, cursorInfo);
    setCurrentExecutor(executor);
    windowManager.showGenerationWindow(cursorInfo, executor,
                                       compose.inputType == ActionInputType::userInput);
    return;
  }
  windowManager.showInputWindow(cursorInfo, submitCallback(compose, cursorInfo, windowManager));
}

// Four cases come from the preview setting, the action's generatesText and its input type: preview
// and generatesText open the generation window; preview alone runs at once; preview off with user
// input opens the input panel; anything else runs at once.
void ActionExecutionCoordinator::executeAction(const Action& action, WindowManager& windowManager) {
  // A fresh snapshot is taken for every call; without one the person is told no caret was found
  // and nothing runs.
  const std::optional<CursorInfo> snapshot = m_services.getCursorInfo();
  if (!snapshot) {
    tellNoCaretFound(windowManager);
    return;
  }
  const bool preview = m_services.settings->isGenerationPreviewEnabled();
  if (preview && action.generatesText) {
    std::shared_ptr<PreviewActionExecutor> executor =
        m_services.makePreviewExecutor(action, *snapshot);
    setCurrentExecutor(executor);
    windowManager.showGenerationWindow(*snapshot, executor,
                                       action.inputType == ActionInputType::userInput);
  } else if (preview) {
    // With preview on, an action that does not generate text runs without input even if its input
    // type asks for user input, because no input panel is opened on this branch.
    execute(action, std::nullopt, *snapshot, windowManager);
  } else if (action.inputType == ActionInputType::userInput) {
    windowManager.showInputWindow(*snapshot, submitCallback(action, *snapshot, windowManager));
  } else {
    execute(action, std::nullopt, *snapshot, windowManager);
  }
}

// The callback holds copies of the action and snapshot, so a submit runs on the state from when
// the panel opened; a gone window manager makes it do nothing.
std::function<void(const std::string&)> ActionExecutionCoordinator::submitCallback(
    const Action& action, const CursorInfo& cursorInfo, WindowManager& windowManager) {
  QPointer<ActionExecutionCoordinator> self(this);
  QPointer<WindowManager> manager(&windowManager);
  return [self, manager, action, cursorInfo](const std::string& text) {
    if (!manager) {
      return;
    }
    if (self) {
      self->execute(action, text, cursorInfo, *manager);
    }
    // Reached after execute has only posted the run, not finished it.
    manager->showGeneratingStatus(cursorInfo);
  };
}

void ActionExecutionCoordinator::execute(const Action& action,
                                         const std::optional<std::string>& userInput,
                                         const CursorInfo& cursorInfo,
                                         WindowManager& windowManager) {
  // The action manager picks the executor type; only a DirectActionExecutor gets the hide-all and
  // the generating indicator.
  std::shared_ptr<ActionExecutor> executor =
      m_services.actionManager->makeExecutor(action, cursorInfo, userInput, &windowManager);
  setCurrentExecutor(executor);
  // Decided once and captured, so the completion callback can static_cast without checking the
  // type again.
  const bool direct = dynamic_cast<DirectActionExecutor*>(executor.get()) != nullptr;
  if (direct) {
    windowManager.hideAllWindows();
    windowManager.showGeneratingStatus(cursorInfo);
  }
  QPointer<ActionExecutionCoordinator> self(this);
  QPointer<WindowManager> manager(&windowManager);
  // Starting is posted, so execute returns first and the panels hidden above are gone before the
  // run begins. The executor's shared_ptr is captured in both lambdas, keeping it alive while the
  // task waits and inside its completion callback, even after a newer run replaces it as current.
  post([self, executor, direct, manager] {
    executor->execute([self, executor, direct, manager] {
      // Whatever the outcome, the indicator goes when the run ends.
      if (direct && manager && manager->generatingStatusWindow() != nullptr) {
        manager->generatingStatusWindow()->orderOut();
      }
      // The outcome needs both the coordinator and the window manager; the indicator above needs
      // only the window manager.
      if (direct && self && manager) {
        self->showDirectOutcome(*static_cast<DirectActionExecutor*>(executor.get()), *manager);
      }
    });
  });
}

void ActionExecutionCoordinator::showDirectOutcome(const DirectActionExecutor& executor,
                                                   WindowManager& windowManager) {
  const std::optional<std::string>& answer = executor.answerNotInserted();
  const std::optional<ProviderError>& error = executor.generationStatus().error();
  // Nothing is shown when the run pasted its answer without error, or when no preview factory is
  // set; an unpasted answer wins over an error when both are present.
  if ((!answer && !error) || !m_services.makePreviewExecutor) {
    return;
  }
  // Shown as a finished preview of the same action on the same snapshot: an answer that was
  // not pasted is neither lost nor written over the user's clipboard, and a failure says why.
  std::shared_ptr<PreviewActionExecutor> preview =
      m_services.makePreviewExecutor(executor.action(), executor.cursorInfo());
  // The direct run's user input is carried over so the preview shows the same request.
  preview->setUserInput(executor.userInput());
  // The finished direct run is cancelled here, as setCurrentExecutor does with any different
  // executor it replaces.
  setCurrentExecutor(preview);
  if (answer) {
    windowManager.showAnswerNotInserted(executor.cursorInfo(), preview, *answer);
  } else {
    windowManager.showRunFailure(executor.cursorInfo(), preview, *error);
  }
}

void ActionExecutionCoordinator::tellNoCaretFound(WindowManager& windowManager) {
  // Without a workspace port the frontmost application is unknown and the notice is still shown.
  const std::optional<RunningApplication> frontmost =
      m_services.workspace != nullptr ? m_services.workspace->frontmostApplication() : std::nullopt;
  if (frontmost && Accessibility::isOwnProcess(frontmost->processIdentifier)) {
    return;  // our own windows are never read: no caret was looked for
  }
  // The services' pointer location comes first; without that function the action button's position
  // is used, and with neither nothing is shown.
  const std::optional<Point> anchor = m_services.mouseLocation
                                          ? std::optional(m_services.mouseLocation())
                                          : windowManager.actionButtonPosition();
  if (anchor) {
    windowManager.showNotice(kNoCaretNotice, *anchor);
  }
}

void ActionExecutionCoordinator::handleCursorMenuShortcut(WindowManager& windowManager) {
  // Without accessibility permission the shortcut does nothing, not even the notice.
  if (!m_services.permission->hasAccessibilityPermission()) {
    return;
  }
  const std::optional<CursorInfo> snapshot = m_services.getCursorInfo();
  // A snapshot without a caret screen position is treated the same as no snapshot.
  if (!snapshot || !snapshot->cursorScreenPosition) {
    tellNoCaretFound(windowManager);
    return;
  }
  QPointer<ActionExecutionCoordinator> self(this);
  QPointer<WindowManager> manager(&windowManager);
  // A non-empty selection gets the actions for that text; a pick posts executeAction, which takes
  // its own fresh snapshot, so the list's CursorInfo argument goes unused.
  if (snapshot->selectedText && !snapshot->selectedText->empty()) {
    windowManager.showActionList(snapshot,
                                 m_services.actionManager->actions(*snapshot->selectedText),
                                 [self, manager](const Action& action, const CursorInfo&) {
                                   if (!self) {
                                     return;
                                   }
                                   self->post([self, manager, action] {
                                     if (self && manager) {
                                       self->executeAction(action, *manager);
                                     }
                                   });
                                 });
    return;
  }
  // Without a selection the compose action also goes through executeAction on a later task, with a
  // fresh snapshot taken there.
  post([self, manager] {
    if (self && manager) {
      // The compose action as it stands when the task runs.
      self->executeAction(self->m_services.settings->composeAction(), *manager);
    }
  });
}

}  // namespace penwhisk
