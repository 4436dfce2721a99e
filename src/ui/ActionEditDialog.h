#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <functional>

#include "settings/Action.h"
#include "ui/SymbolPickerDialog.h"

namespace penwhisk {

/// The action editor: name, icon and prompt of one action, edited on copies. "Save" writes one
/// rebuilt action through `write` and then calls `onSave`; every other way out (Cancel, Escape,
/// closing the window) calls `onCancel` and writes nothing.
class ActionEditDialog final : public QDialog {
  Q_OBJECT

 public:
  /// `read` gives the bound action (read when opened and again on Save); `write` stores it.
  ActionEditDialog(std::function<Action()> read, std::function<void(const Action&)> write,
                   std::function<void()> onSave, std::function<void()> onCancel,
                   QWidget* parent = nullptr);

  QLineEdit* nameField() const { return m_name; }
  QToolButton* iconButton() const { return m_iconButton; }
  QPlainTextEdit* promptEditor() const { return m_prompt; }
  QPushButton* saveButton() const { return m_save; }
  QPushButton* cancelButton() const { return m_cancel; }
  const QString& editedIcon() const { return m_editedIcon; }
  /// The open symbol picker, if any.
  SymbolPickerDialog* symbolPicker() const { return m_picker; }

  void save();
  /// Cancel, Escape and the window's close all end here.
  void reject() override;

 private:
  void setEditedIcon(const QString& name);
  void togglePicker();

  std::function<Action()> m_read;
  std::function<void(const Action&)> m_write;
  std::function<void()> m_onSave;
  std::function<void()> m_onCancel;
  ActionInputType m_editedInputType;
  bool m_editedEnabled;
  QString m_editedIcon;
  bool m_finished = false;
  QLineEdit* m_name;
  QToolButton* m_iconButton;
  QPlainTextEdit* m_prompt;
  QPushButton* m_save;
  QPushButton* m_cancel;
  QPointer<SymbolPickerDialog> m_picker;
};

}  // namespace penwhisk
