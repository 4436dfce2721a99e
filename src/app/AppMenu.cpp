#include "app/AppMenu.h"

#include <QApplication>

#include "base/Logger.h"
#include "settings/state/UpdateManager.h"
#include "ui/UiSymbols.h"

namespace penwhisk {

AppMenu::AppMenu(UpdateManager& updateManager, std::function<void()> openSettings, QObject* parent)
    : QObject(parent),
      m_updates(updateManager),
      m_openSettings(std::move(openSettings)),
      m_menu(std::make_unique<QMenu>()) {
  m_update = m_menu->addAction(QString());
  connect(m_update, &QAction::triggered, this, [this] { m_updates.checkForUpdates(); });
  m_menu->addSeparator();
  m_settings = m_menu->addAction(QStringLiteral("Settings\u2026"));
  connect(m_settings, &QAction::triggered, this, [this] {
    if (m_openSettings) {
      m_openSettings();
    }
  });
  m_menu->addSeparator();
  m_quit = m_menu->addAction(QStringLiteral("Quit"));
  // exit, not quit: the program ends at once, whatever its windows would answer to a close.
  connect(
      m_quit, &QAction::triggered, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  connect(&m_updates, &UpdateManager::isUpdateAvailableChanged, this, &AppMenu::updateLabel);
  connect(&m_updates, &UpdateManager::latestVersionChanged, this, &AppMenu::updateLabel);
  updateLabel();
}

AppMenu::~AppMenu() {
  if (m_tray != nullptr) {
    m_tray->hide();
  }
}

bool AppMenu::showTrayIcon() {
  if (m_tray == nullptr) {
    m_tray = new QSystemTrayIcon(menuBarIcon(), this);
    m_tray->setToolTip(QStringLiteral("Penwhisk"));
    m_tray->setContextMenu(m_menu.get());
    // A left click opens the same menu, as a menu-bar item does.
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger) {
                m_menu->popup(QCursor::pos());
              }
            });
  }
  // Shown also without a tray host: Qt docks the item as soon as one starts (a panel that comes
  // up after the session's autostart programs).
  m_tray->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    logger().info(
        "No system tray on this desktop yet; the tray item appears when one starts. Start "
        "Penwhisk again to open its Settings window");
    return false;
  }
  return true;
}

void AppMenu::updateLabel() {
  m_update->setText(m_updates.isUpdateAvailable()
                        ? QStringLiteral("Update to ") +
                              QString::fromStdString(m_updates.latestVersion())
                        : QStringLiteral("Check for Updates\u2026"));
}

}  // namespace penwhisk
