#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <optional>
#include <string>
#include <vector>

#include "ui/DesktopEntries.h"

namespace penwhisk {

/// The open dialog over installed applications: one application can be chosen from the
/// desktop entries of the given folders.
class ApplicationPickerDialog final : public QDialog {
  Q_OBJECT

 public:
  ApplicationPickerDialog(const std::vector<std::string>& applicationDirs,
                          QWidget* parent = nullptr);

  QListWidget* list() const { return m_list; }
  QLineEdit* filterField() const { return m_filter; }
  QPushButton* openButton() const { return m_open; }
  /// The chosen entry's file, after the dialog was accepted with a shown row selected.
  std::optional<std::string> chosenEntryPath() const;

  /// Runs the dialog modally; the chosen entry's file, or nothing when cancelled.
  static std::optional<std::string> choose(const std::vector<std::string>& applicationDirs,
                                           QWidget* parent);

 protected:
  /// In the search field: Down moves into the list, Return takes the one row left.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyFilter(const QString& text);
  std::vector<QListWidgetItem*> visibleItems() const;
  /// The selected row, when the filter shows it.
  QListWidgetItem* visibleSelection() const;

  QLineEdit* m_filter;
  QListWidget* m_list;
  QPushButton* m_open;
};

}  // namespace penwhisk
