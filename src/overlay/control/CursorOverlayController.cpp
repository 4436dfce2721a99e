/*
 * Watches the global events that EventHandler republishes and decides which overlay panel shows or
 * hides. Clicks elsewhere, scrolls and most key presses hide every panel; a left mouse-up inside a
 * focused text element of a non-blacklisted application shows the action bar, the action button or
 * the compose button; a slash key-down goes through a debounce timer to the double-slash check,
 * which sends two Backspace taps and starts compose shortly after. Runs are handed to the
 * ActionExecutionCoordinator, which also holds this controller's subscriptions. Delayed callbacks
 * reach the controller only through a weak pointer to m_self, which the destructor resets first.
 */
#include "overlay/control/CursorOverlayController.h"

#include <algorithm>
#include <limits>

#include "base/Logger.h"
#include "capture/Graphemes.h"
#include "execution/ActionManager.h"
#include "overlay/control/ActionExecutionCoordinator.h"
#include "overlay/control/EventHandler.h"
#include "overlay/control/WindowManager.h"
#include "platform/KeySynthesizer.h"
#include "settings/SettingsManager.h"
#include "settings/state/PermissionManager.h"

namespace penwhisk {

namespace {

// The event types that hide every panel; left mouse up and key down are left out because
// handleGlobalEvent treats them separately.
constexpr std::uint64_t kHidingEvents =
    eventMaskBit(GlobalEvent::leftMouseDown) | eventMaskBit(GlobalEvent::rightMouseDown) |
    eventMaskBit(GlobalEvent::scrollWheel) | eventMaskBit(GlobalEvent::otherMouseDown);
// Pins the mask to a fixed value, so a change in the event numbering fails the build.
static_assert(kHidingEvents == 0x240000A);

bool isTextRole(const std::optional<std::string>& role) {
  // Only these two accessibility roles count as text; any other role, or none, gets no overlay on
  // mouse-up.
  return role && (*role == "AXTextField" || *role == "AXTextArea");
}

bool hasSelection(const CursorInfo& info) {
  // An empty selected string counts as no selection.
  return info.selectedText && !info.selectedText->empty();
}

}  // namespace

// Built on first call and never deleted, so it lasts for the process; the shared window manager is
// fetched before the controller is made.
CursorOverlayController& CursorOverlayController::shared() {
  static CursorOverlayController* instance = [] {
    WindowManager& windowManager = WindowManager::shared();
    return new CursorOverlayController(windowManager, OverlayServices::standard());
  }();
  return *instance;
}

// Members initialise in declaration order, so m_services is set before the event handler and the
// coordinator (which gets its own copy) are made from it; m_self points back at this object only
// so timers can hold it weakly.
CursorOverlayController::CursorOverlayController(WindowManager& windowManager,
                                                 OverlayServices services, QObject* parent)
    : QObject(parent),
      m_windowManager(windowManager),
      m_services(std::move(services)),
      m_eventHandler(new EventHandler(m_services.eventMonitor, this)),
      m_coordinator(new ActionExecutionCoordinator(m_services, this)),
      m_self(std::make_shared<CursorOverlayController*>(this)) {
  setupSubscriptions();
}

// Resetting m_self first makes any timer that fires later find its weak pointer expired; the
// pending debounce timer is also cancelled.
CursorOverlayController::~CursorOverlayController() {
  m_self.reset();
  if (m_debounceTimer && m_services.scheduler != nullptr) {
    m_services.scheduler->cancel(*m_debounceTimer);
  }
}

// Connections go into the coordinator's list, so they are cut when the coordinator is destroyed.
void CursorOverlayController::setupSubscriptions() {
  auto& cancellables = m_coordinator->cancellables();
  cancellables.push_back(connect(m_eventHandler, &EventHandler::globalEvent, this,
                                 &CursorOverlayController::handleGlobalEvent));
  // Without a permission manager there is no permission subscription; losing permission hides
  // every panel.
  if (PermissionManager* permission = m_services.permission) {
    const auto onPermission = [this](bool granted) {
      if (!granted) {
        m_windowManager.hideAllWindows();
      }
    };
    cancellables.push_back(connect(
        permission, &PermissionManager::hasAccessibilityPermissionChanged, this, onPermission));
    // The subscription first receives the current value.
    onPermission(permission->hasAccessibilityPermission());
  }
  // The third subscription, the debounced slash key-downs, is `sendKeyDown`'s timer.
}

void CursorOverlayController::sendKeyDown(const GlobalEvent& event) {
  // Each new slash key-down restarts the recheck count, so rechecks belong to the newest key-down
  // only.
  m_slashRechecks = 0;
  scheduleSlashCheck(event);
}

void CursorOverlayController::scheduleSlashCheck(const GlobalEvent& event) {
  Scheduler* scheduler = m_services.scheduler;
  // Without a scheduler no slash check ever runs, so double slashes go unnoticed.
  if (scheduler == nullptr) {
    return;
  }
  // Only the newest key-down is checked, once 100 ms pass without another.
  m_pendingKeyDown = event;
  // Cancelling the previous timer makes this a debounce: two slashes 60 ms apart lead to one
  // check, 100 ms after the second.
  if (m_debounceTimer) {
    scheduler->cancel(*m_debounceTimer);
  }
  // The timer holds m_self weakly, so it does nothing once the controller is destroyed.
  m_debounceTimer = scheduler->scheduleAfter(kSlashDebounce, [weak = std::weak_ptr(m_self)] {
    const auto self = weak.lock();
    if (!self) {
      return;
    }
    CursorOverlayController* controller = *self;
    // Cleared before the check, since the check may schedule a recheck and store a new id.
    controller->m_debounceTimer.reset();
    // Taking the event out leaves m_pendingKeyDown empty, which the recheck condition in
    // handleExternalKeyboardEvent requires.
    if (const std::optional<GlobalEvent> event = std::exchange(controller->m_pendingKeyDown, {})) {
      controller->handleExternalKeyboardEvent(*event);
    }
  });
}

bool CursorOverlayController::isBlacklisted(const std::string& bundleIdentifier) const {
  const std::vector<std::string>& blacklist = m_services.settings->appBlacklist();
  // An exact match of the bundle identifier against the settings list.
  return std::find(blacklist.begin(), blacklist.end(), bundleIdentifier) != blacklist.end();
}

bool CursorOverlayController::hasPermission() const {
  return m_services.permission != nullptr && m_services.permission->hasAccessibilityPermission();
}

void CursorOverlayController::handleGlobalEvent(const GlobalEvent& event) {
  // Checked first, so any other click, scroll or other-button press hides the panels and goes no
  // further.
  if ((eventMaskBit(event.type) & kHidingEvents) != 0) {
    m_windowManager.hideAllWindows();
    return;
  }
  if (event.type == GlobalEvent::leftMouseUp) {
    // The owner of the clicked window counts, not the frontmost application.
    const std::optional<RunningApplication> owner = applicationOwningWindow(event);
    // An unknown owner, or one without a bundle identifier, is treated like a blacklisted one.
    if (!owner || !owner->bundleIdentifier || isBlacklisted(*owner->bundleIdentifier)) {
      return;
    }
    // The services' pointer location is preferred over the event's own location when that function
    // is set.
    handleMouseUp(m_services.mouseLocation ? m_services.mouseLocation() : event.location);
    return;
  }
  if (event.type == GlobalEvent::keyDown) {
    // Escape ends a generating direct run and hides the panels; with no such run it falls through
    // like any other key.
    if (event.keyCode == kEscapeKeyCode && m_coordinator->cancelDirectRun(m_windowManager)) {
      m_windowManager.hideAllWindows();
      return;
    }
    // Every other key-down, slash included, tells a generating direct run that the user is typing.
    m_coordinator->noteKeyTyped();
    if (event.keyCode != kSlashKeyCode) {
      m_windowManager.hideAllWindows();
      return;
    }
    const std::optional<RunningApplication> frontmost =
        m_services.workspace != nullptr ? m_services.workspace->frontmostApplication()
                                        : std::nullopt;
    // Slash is judged by the frontmost application, not a window owner; with no workspace port the
    // slash is ignored.
    if (!frontmost || !frontmost->bundleIdentifier || isBlacklisted(*frontmost->bundleIdentifier)) {
      return;
    }
    sendKeyDown(event);
  }
}

std::optional<RunningApplication> CursorOverlayController::applicationOwningWindow(
    const GlobalEvent& event) const {
  // Window numbers outside 1 to the largest 32-bit unsigned value mean no usable window.
  if (event.windowNumber <= 0 || event.windowNumber > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  // The event monitor looked the window's owner up when the event arrived.
  const std::optional<std::int64_t> pid = event.windowOwnerProcessIdentifier;
  // A missing pid, one outside the signed 32-bit range, or a missing workspace port gives nothing.
  if (!pid || *pid < std::numeric_limits<std::int32_t>::min() ||
      *pid > std::numeric_limits<std::int32_t>::max() || m_services.workspace == nullptr) {
    return std::nullopt;
  }
  return m_services.workspace->runningApplication(*pid);
}

void CursorOverlayController::handleMouseUp(Point m) {
  if (!hasPermission()) {
    return;
  }
  const std::optional<CursorInfo> snapshot = m_services.getCursorInfo();
  // Needs a snapshot whose focused element is a text field or text area.
  if (!snapshot || !isTextRole(snapshot->elementRole) || !snapshot->focusedElement) {
    return;
  }
  const std::optional<Rect> frame = m_services.getElementFrame(snapshot->focusedElement);
  // The click must land inside the focused element's frame, so a mouse-up elsewhere in the
  // application shows nothing.
  if (!frame || !frame->contains(m)) {
    return;
  }
  if (hasSelection(*snapshot)) {
    const std::vector<Action> actions = m_services.actionManager->actions(*snapshot->selectedText);
    // Without a caret screen position a selection gets no overlay at all.
    if (!snapshot->cursorScreenPosition) {
      return;
    }
    // Quick mode shows the action bar at the caret; otherwise the action button at the pointer
    // opens the cursor menu when tapped.
    if (m_services.settings->isQuickModeEnabled()) {
      m_windowManager.showActionBar(
          actions, *snapshot,
          [this](const Action& action, const CursorInfo&) {
            // The picked action runs on a fresh snapshot taken by executeAction.
            m_coordinator->executeAction(action, m_windowManager);
          },
          *snapshot->cursorScreenPosition);
    } else {
      m_windowManager.showActionButton(m, [this] { showCursorMenu(); });
    }
    return;
  }
  // Without a selection the compose button appears only when this setting asks for it; its tap
  // composes on the snapshot taken now, copied into the callback.
  if (m_services.settings->alwaysShowOverlayWhenNoTextIsSelected()) {
    m_windowManager.showActionButton(m, [weak = std::weak_ptr(m_self), snapshot = *snapshot] {
      if (const auto self = weak.lock()) {
        (*self)->m_coordinator->startCompose(snapshot, (*self)->m_windowManager);
      }
    });
  }
}

void CursorOverlayController::showCursorMenu() {
  // A new snapshot is taken at tap time rather than reusing the one from the mouse-up.
  const std::optional<CursorInfo> snapshot = m_services.getCursorInfo();
  if (!snapshot) {
    // The person asked (a click on the button): a request that does nothing would look broken.
    m_coordinator->tellNoCaretFound(m_windowManager);
    return;
  }
  if (hasSelection(*snapshot)) {
    m_windowManager.showActionList(snapshot,
                                   m_services.actionManager->actions(*snapshot->selectedText),
                                   [this](const Action& action, const CursorInfo&) {
                                     m_coordinator->executeAction(action, m_windowManager);
                                   });
    return;
  }
  m_coordinator->startCompose(*snapshot, m_windowManager);
}

void CursorOverlayController::handleExternalKeyboardEvent(const GlobalEvent& event) {
  // With the double-slash setting off or permission missing nothing is checked and no recheck is
  // scheduled.
  if (!m_services.settings->showGenerateOnDoubleSlashes() || !hasPermission()) {
    return;
  }
  const std::optional<CursorInfo> snapshot = m_services.getCursorInfo();
  if (!snapshot || event.keyCode != kSlashKeyCode) {
    return;
  }
  logger().info("Detect slash key, checking for double slash at line beginning");
  // The general check first: double slash at the line start before the caret in the focused
  // element.
  if (snapshot->textCursorPosition && snapshot->focusedElement &&
      m_services.isDoubleSlashAtLineBeginning(*snapshot->textCursorPosition,
                                              snapshot->focusedElement)) {
    logger().info(
        "Detected double slash at line beginning, showing inputView or GenerationWindowView");
    // The Backspace taps are sent before compose is scheduled, and compose starts kComposeDelay
    // later on the snapshot taken before them.
    deleteTwoSlashes();
    startComposeLater(*snapshot);
    return;
  }
  // Reply windows of the com.apple.mail application (titles starting with "Re:") get a second
  // check that looks for the slashes as static text; compose then opens at the point it returns
  // instead of the caret.
  if (snapshot->focusedElement && snapshot->appBundleIdentifier == "com.apple.mail" &&
      snapshot->windowName && snapshot->windowName->starts_with("Re:")) {
    if (const std::optional<Point> point =
            m_services.findDoubleSlashStaticText(snapshot->focusedElement)) {
      logger().info(
          "Detected double slash at line beginning in Apple Mail, showing inputView or "
          "GenerationWindowView");
      const CursorInfo atSlashes = snapshot->withCursorScreenPosition(*point);
      deleteTwoSlashes();
      startComposeLater(atSlashes);
      return;
    }
  }
  logger().info("No double slash yet");
  // A slash that is not before the caret yet: the application has not caught up with the keys
  // (a browser updates a new line's block a moment later). Checked again, a few times.
  const bool slashShown =
      snapshot->inputText && snapshot->textCursorPosition &&
      GraphemeString(*snapshot->inputText).at(*snapshot->textCursorPosition - 1) == "/";
  // Rechecks only text inputs, at most kSlashRechecks times per key-down, and not while a newer
  // key-down waits: with three rechecks a slash is checked at 100, 200, 300 and 400 ms after it
  // was typed.
  if (!slashShown && snapshot->isTextInput && m_slashRechecks < kSlashRechecks &&
      !m_pendingKeyDown) {
    ++m_slashRechecks;
    // scheduleSlashCheck rather than sendKeyDown, so the recheck count is kept.
    scheduleSlashCheck(event);
  }
}

void CursorOverlayController::deleteTwoSlashes() {
  KeySynthesizer* keys = m_services.keySynthesizer;
  // Without a key synthesizer nothing is deleted; the caller starts compose all the same.
  if (keys == nullptr) {
    return;
  }
  // An event that cannot be created is skipped; the compose flow starts all the same.
  for (int tap = 0; tap < 2; ++tap) {
    // Each tap is a key down then a key up, with no modifier flags.
    keys->postKeyboardEvent(kBackspaceKeyCode, true, 0);
    keys->postKeyboardEvent(kBackspaceKeyCode, false, 0);
  }
}

void CursorOverlayController::startComposeLater(const CursorInfo& cursorInfo) {
  if (m_services.scheduler == nullptr) {
    return;
  }
  // The timer id is not kept, so this delay cannot be cancelled; the weak m_self makes it do
  // nothing if the controller is gone.
  m_services.scheduler->scheduleAfter(kComposeDelay, [weak = std::weak_ptr(m_self), cursorInfo] {
    if (const auto self = weak.lock()) {
      (*self)->m_coordinator->startCompose(cursorInfo, (*self)->m_windowManager);
    }
  });
}

}  // namespace penwhisk
