#pragma once

#include <QDialog>
#include <QListWidget>

namespace penwhisk {

/// Offers the bundled symbols in a grid; a click (or Return) picks one and closes the picker.
/// Closed without a pick, nothing is chosen.
class SymbolPickerDialog final : public QDialog {
  Q_OBJECT

 public:
  SymbolPickerDialog(const QString& current, QWidget* parent = nullptr);

  QListWidget* grid() const { return m_grid; }
  /// The picked symbol's name; empty until one is picked.
  const QString& picked() const { return m_picked; }

 signals:
  void symbolPicked(const QString& name);

 private:
  QListWidget* m_grid;
  QString m_picked;
};

}  // namespace penwhisk
