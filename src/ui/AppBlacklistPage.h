#pragma once

#include <QListWidget>
#include <QToolButton>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/FormPage.h"

namespace penwhisk {

class SettingsManager;
class Workspace;

/// The "Disable for apps" page: the blacklisted applications with icon and name, added through
/// the open dialog over installed applications and removed by selection. Every change is
/// stored at once.
class AppBlacklistPage final : public FormPage {
  Q_OBJECT

 public:
  /// Gives the chosen application's desktop-entry file, or nothing when the user cancelled.
  using ApplicationChooser = std::function<std::optional<std::string>()>;
  /// Shows the "already in the blacklist" alert.
  using DuplicateAlert = std::function<void()>;

  AppBlacklistPage(SettingsManager& settings, const Workspace* workspace,
                   std::vector<std::string> applicationDirs, QWidget* parent = nullptr);

  QListWidget* list() const { return m_list; }
  QToolButton* addButton() const { return m_add; }
  QToolButton* removeButton() const { return m_remove; }
  const std::set<std::string>& selectedAppIds() const { return m_selected; }

  void setApplicationChooser(ApplicationChooser chooser) { m_chooser = std::move(chooser); }
  void setDuplicateAlert(DuplicateAlert alert) { m_alert = std::move(alert); }

  void addApplication();
  void removeSelected();

 private:
  void rebuild();
  void showDuplicateAlert();

  SettingsManager& m_settings;
  const Workspace* m_workspace;
  std::vector<std::string> m_applicationDirs;
  std::set<std::string> m_selected;
  ApplicationChooser m_chooser;
  DuplicateAlert m_alert;
  QListWidget* m_list;
  QToolButton* m_add;
  QToolButton* m_remove;
  bool m_rebuilding = false;
};

}  // namespace penwhisk
