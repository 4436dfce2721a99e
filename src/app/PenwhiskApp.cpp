/*
 * Wires the application together at start-up: the delegate, then the overlay's start, then the
 * delegate's handlers, then the tray menu. It keeps at most one Settings window. That window
 * deletes itself when closed, and the `QPointer` tracking it then becomes null. A later start of
 * the program reaches `answerSecondStart`, which shows the first-run window or the Settings
 * window.
 */
#include "app/PenwhiskApp.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>

#include "base/Logger.h"
#include "platform/GlobalShortcut.h"
#include "settings/state/OnboardingManager.h"
#include "settings/state/UpdateManager.h"
#include "ui/SettingsWindow.h"

namespace penwhisk {

PenwhiskApp::PenwhiskApp(OverlayHooks overlay) : m_overlay(std::move(overlay)) {
  m_delegate = std::make_unique<AppDelegate>(invokeCursorMenu(), OnboardingManager::shared(),
                                             &UiEnvironment::shared);
  // The overlay exists from the first moment: it installs the global event monitor.
  if (m_overlay.start) {
    m_overlay.start();
  }
  // An empty handler is copied as it is; the delegate checks it before each call, so the shortcut
  // then does nothing.
  m_delegate->setCursorMenuHandler(m_overlay.handleCursorMenuShortcut);
  m_delegate->setOnboardingClosedHandler([] {
    // Without a tray host nothing would show that Penwhisk still runs, nor reach it.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      logger().info(
          "The first-run window was closed and no system tray holds Penwhisk: quitting. The "
          "first run opens again at the next start");
      // exit, not quit: the loop ends whatever the windows would answer to a close.
      QCoreApplication::exit(0);
    }
  });
  m_menu = std::make_unique<AppMenu>(UpdateManager::shared(), [this] { openSettings(); });
  m_menu->showTrayIcon();
}

PenwhiskApp::~PenwhiskApp() {
  // The pointer is null once the window has closed itself, and deleting null does nothing.
  delete m_settingsWindow;
}

void PenwhiskApp::openSettings() {
  if (!m_settingsWindow) {
    auto* window = new SettingsWindow(UiEnvironment::shared());
    // Closing destroys the window, so the next `openSettings` builds a new one.
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_settingsWindow = window;
  }
  m_settingsWindow->show();
  m_settingsWindow->raise();
  m_settingsWindow->activateWindow();
}

void PenwhiskApp::answerSecondStart() {
  if (!OnboardingManager::shared().isOnboardingComplete()) {
    m_delegate->showOnboarding();
    return;
  }
  openSettings();
}

SettingsWindow* PenwhiskApp::settingsWindow() const {
  // Null while no Settings window is open.
  return qobject_cast<SettingsWindow*>(m_settingsWindow.data());
}

}  // namespace penwhisk
