#pragma once

#include <QMetaObject>
#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/CursorInfo.h"
#include "execution/ActionExecutor.h"
#include "overlay/control/OverlayServices.h"
#include "settings/Action.h"

namespace penwhisk {

class DirectActionExecutor;
class WindowManager;

/// Turns a user's choice into a run: a rewrite action picked in the action bar or list, the
/// compose action (double slash, compose button) or the cursor-menu shortcut. It takes the
/// snapshot to work on, builds the executor (itself for preview runs, otherwise through the
/// action manager), keeps it as the current executor and asks the window manager for the
/// matching panel. Owned by the overlay controller; main thread only.
class ActionExecutionCoordinator final : public QObject {
  Q_OBJECT

 public:
  explicit ActionExecutionCoordinator(OverlayServices services, QObject* parent = nullptr);
  ~ActionExecutionCoordinator() override;

  /// Subscriptions that live as long as the coordinator (the overlay controller's three);
  /// disconnected when it goes.
  std::vector<QMetaObject::Connection>& cancellables() { return m_cancellables; }
  /// The executor of the latest run; replaced by each new run, which cancels the one before
  /// (so its connection closes), as quitting the application does.
  const std::shared_ptr<ActionExecutor>& currentExecutor() const { return m_currentExecutor; }

  /// Starts the compose action on `cursorInfo` (no fresh snapshot): the generation window with
  /// preview on, else the input panel.
  void startCompose(const CursorInfo& cursorInfo, WindowManager& windowManager);
  /// Makes the run's executor through the action manager and starts it without waiting; a
  /// direct run shows the generating indicator until it ends, and an answer it could not paste
  /// into its target in the generation window.
  void execute(const Action& action, const std::optional<std::string>& userInput,
               const CursorInfo& cursorInfo, WindowManager& windowManager);
  /// The cursor-menu shortcut: the action list at the caret with a selection, else the compose
  /// action. No blacklist, no Backspace taps.
  void handleCursorMenuShortcut(WindowManager& windowManager);
  /// Runs a picked action on a fresh snapshot.
  void executeAction(const Action& action, WindowManager& windowManager);

  /// Escape: a direct run still generating is cancelled (nothing is pasted) and its indicator
  /// goes. False when there was no such run.
  bool cancelDirectRun(WindowManager& windowManager);
  /// A key typed into another application: a direct run still generating then offers its
  /// answer in the generation window instead of pasting it into what the user typed.
  void noteKeyTyped();
  /// Told at the pointer when a request finds no caret in the application in front.
  static constexpr const char* kNoCaretNotice =
      "Penwhisk could not find the text cursor in this window.";
  /// Tells the person, at the pointer, that the caret of the application in front could not be
  /// found; says nothing when that application is Penwhisk itself (its own windows are never
  /// read).
  void tellNoCaretFound(WindowManager& windowManager);

 private:
  /// The input panel's submit for `action` on `cursorInfo`.
  std::function<void(const std::string&)> submitCallback(const Action& action,
                                                         const CursorInfo& cursorInfo,
                                                         WindowManager& windowManager);
  /// After a direct run: its answer that was not pasted in the generation window, or its
  /// failure, as a preview run shows them.
  void showDirectOutcome(const DirectActionExecutor& executor, WindowManager& windowManager);
  /// Makes `executor` the current one; the run it replaces is cancelled.
  void setCurrentExecutor(std::shared_ptr<ActionExecutor> executor);
  /// The current executor when it is a direct run still generating.
  DirectActionExecutor* generatingDirectRun() const;
  /// Runs `work` on the main thread after the current work.
  void post(std::function<void()> work);

  OverlayServices m_services;
  std::vector<QMetaObject::Connection> m_cancellables;
  std::shared_ptr<ActionExecutor> m_currentExecutor;
};

}  // namespace penwhisk
