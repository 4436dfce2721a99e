#pragma once

#include <QDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QSplitter>
#include <QStackedWidget>
#include <optional>
#include <string>

#include "ui/UiEnvironment.h"

namespace penwhisk {

/// The Settings window: a sidebar of pages (General, LLM Provider, Compose, Rewrite, Disable
/// for apps) beside the chosen page. Every page is built anew when it is chosen; an unsaved edit
/// of the compose prompt is kept for the next visit, and closing the window with one asks
/// whether to save it. It always opens on the General page. The sidebar takes the focus
/// like any control and its arrow keys choose the page; Ctrl+Tab / Ctrl+PgDn and
/// Ctrl+Shift+Tab / Ctrl+PgUp move between pages from anywhere in the window. An application
/// window to screen readers; a dialog for Return, which presses the focused push button.
class SettingsWindow final : public QDialog {
  Q_OBJECT

 public:
  enum class Page { general = 0, provider = 1, compose = 2, rewrite = 3, blacklist = 4 };
  enum class ColumnVisibility { automatic, all, doubleColumn, detailOnly };
  static constexpr int kRestoreSidebarDelayMs = 1000;
  static constexpr int kWidth = 700;
  static constexpr int kHeight = 500;

  explicit SettingsWindow(const UiEnvironment& environment, QWidget* parent = nullptr);

  /// "1.2(7)"; "Unknown" and "?" stand in for missing parts.
  static QString versionText(const std::optional<std::string>& shortVersion,
                             const std::optional<std::string>& build);

  int selected() const { return m_selected; }
  /// Chooses a page by its tag, as a click on its sidebar row does; another value shows General.
  void select(int tag);
  QWidget* currentPage() const { return m_page; }
  QListWidget* sidebar() const { return m_sidebar; }
  QWidget* sidebarColumn() const { return m_sidebarColumn; }
  QLabel* versionLabel() const { return m_version; }

  ColumnVisibility columnVisibility() const { return m_columnVisibility; }
  /// A detail-only value is put back to both columns a second later.
  void setColumnVisibility(ColumnVisibility visibility);

  /// Opens the reset confirmation ("Reset" resets every setting, Cancel only closes it).
  void requestReset();
  QMessageBox* resetAlert() const { return m_resetAlert; }
  /// The question about an unsaved compose prompt while it is open.
  QMessageBox* unsavedPromptAlert() const { return m_unsavedAlert; }

 protected:
  void showEvent(QShowEvent* event) override;
  /// With an unsaved compose prompt the window stays open and asks first.
  void closeEvent(QCloseEvent* event) override;
  /// Escape closes the window; Return presses a focused tool button as well.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* buildSidebar();
  /// Ctrl+Tab and Ctrl+PgDn show the next page, Ctrl+Shift+Tab and Ctrl+PgUp the one before.
  void installPageKeys();
  void selectNeighbour(int step);
  QWidget* buildPage(int tag);
  /// Takes the shown compose page's unsaved prompt, if any, before the page goes.
  void keepUnsavedPrompt();
  void askAboutUnsavedPrompt();

  UiEnvironment m_env;
  QSplitter* m_splitter;
  QWidget* m_sidebarColumn = nullptr;
  QListWidget* m_sidebar = nullptr;
  QLabel* m_version = nullptr;
  QWidget* m_detail;
  QPointer<QWidget> m_page;
  int m_selected = 0;
  ColumnVisibility m_columnVisibility = ColumnVisibility::automatic;
  QPointer<QMessageBox> m_resetAlert;
  QPointer<QMessageBox> m_unsavedAlert;
  std::optional<QString> m_unsavedPrompt;
  bool m_selecting = false;
};

}  // namespace penwhisk
