#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

namespace penwhisk {

class UpdateManager;

/// The tray item and its menu: the update item ("Check for Updates…" or "Update to " and the
/// newer version), "Settings…" and "Quit".
class AppMenu final : public QObject {
  Q_OBJECT

 public:
  AppMenu(UpdateManager& updateManager, std::function<void()> openSettings,
          QObject* parent = nullptr);
  ~AppMenu() override;

  QMenu* menu() const { return m_menu.get(); }
  QAction* updateAction() const { return m_update; }
  QAction* settingsAction() const { return m_settings; }
  QAction* quitAction() const { return m_quit; }
  QSystemTrayIcon* trayIcon() const { return m_tray; }

  /// Creates and shows the tray item. Without a tray host it logs one line and the item appears
  /// once a host starts. True when a host is there now.
  bool showTrayIcon();

 private:
  void updateLabel();

  UpdateManager& m_updates;
  std::function<void()> m_openSettings;
  std::unique_ptr<QMenu> m_menu;
  QAction* m_update;
  QAction* m_settings;
  QAction* m_quit;
  QSystemTrayIcon* m_tray = nullptr;
};

}  // namespace penwhisk
