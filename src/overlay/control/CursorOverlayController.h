#pragma once

#include <QObject>
#include <optional>

#include "capture/CursorInfo.h"
#include "overlay/control/OverlayServices.h"
#include "platform/EventMonitor.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"

namespace penwhisk {

class ActionExecutionCoordinator;
class EventHandler;
class WindowManager;

/// Decides when the overlay is shown. It watches the global mouse and keyboard events of other
/// applications and reacts to three gestures: a left mouse-up in a text field of an application
/// that is not blacklisted (the action button at the pointer, the action bar at the caret in
/// quick mode, or the compose button without a selection); two slashes typed at the start of a
/// line (deleted with two Backspace taps, then the compose flow at the caret); any other click,
/// scroll or key press (every panel hides). Escape also cancels a direct run under way, and any
/// other key tells it that the user typed meanwhile.
///
/// Created once at start and kept for the process; main thread only. Delayed and subscribed
/// calls reach it only while it exists.
class CursorOverlayController final : public QObject {
  Q_OBJECT

 public:
  /// Slash key-downs are checked once this long after the last of them.
  static constexpr std::chrono::milliseconds kSlashDebounce{100};
  /// How many times a slash that is not in the text yet is checked again, as long again each.
  static constexpr int kSlashRechecks = 3;
  /// From the Backspace taps to the compose flow.
  static constexpr std::chrono::milliseconds kComposeDelay{50};
  /// The slash key (ANSI layout); the adapter maps the keysym "slash" to it on any layout.
  static constexpr std::uint16_t kSlashKeyCode = 44;
  static constexpr std::uint16_t kBackspaceKeyCode = 51;
  static constexpr std::uint16_t kEscapeKeyCode = 53;

  /// The instance of the process: the shared window manager and the standard services.
  static CursorOverlayController& shared();

  CursorOverlayController(WindowManager& windowManager, OverlayServices services,
                          QObject* parent = nullptr);
  ~CursorOverlayController() override;

  WindowManager& windowManager() const { return m_windowManager; }
  EventHandler& eventHandler() const { return *m_eventHandler; }
  ActionExecutionCoordinator& actionExecutionCoordinator() const { return *m_coordinator; }

  /// Sends a slash key-down to the debounced check (the key-down subject).
  void sendKeyDown(const GlobalEvent& event);

  void handleGlobalEvent(const GlobalEvent& event);
  /// The double-slash check, after the debounce.
  void handleExternalKeyboardEvent(const GlobalEvent& event);
  /// A left mouse-up at `m` (bottom-left screen coordinates).
  void handleMouseUp(Point m);
  /// The action button's tap after a selection: the action list, or compose without one.
  void showCursorMenu();
  /// The application that owns the window under the event; nothing when unknown.
  std::optional<RunningApplication> applicationOwningWindow(const GlobalEvent& event) const;

 private:
  void setupSubscriptions();
  bool isBlacklisted(const std::string& bundleIdentifier) const;
  bool hasPermission() const;
  /// Checks `event` once `kSlashDebounce` passes without another key-down.
  void scheduleSlashCheck(const GlobalEvent& event);
  /// Two Backspace taps (down, up, down, up) without modifiers.
  void deleteTwoSlashes();
  /// The compose flow on `cursorInfo`, 0.05 s from now.
  void startComposeLater(const CursorInfo& cursorInfo);

  WindowManager& m_windowManager;
  OverlayServices m_services;
  EventHandler* m_eventHandler;
  ActionExecutionCoordinator* m_coordinator;
  // The newest slash key-down waiting out the debounce.
  std::optional<GlobalEvent> m_pendingKeyDown;
  std::optional<Scheduler::TimerId> m_debounceTimer;
  int m_slashRechecks = 0;  // for the newest key-down
  // Timers hold this weakly: a gone controller ignores them.
  std::shared_ptr<CursorOverlayController*> m_self;
};

}  // namespace penwhisk
