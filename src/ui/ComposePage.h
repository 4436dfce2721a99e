#pragma once

#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/FormPage.h"

namespace penwhisk {

class SettingsManager;
class ToggleSwitch;

/// The Compose page: the two switches that choose how compose starts (stored at once) and the
/// compose prompt, edited on a copy and stored by "Save" or "Reset to Default".
class ComposePage final : public QWidget {
  Q_OBJECT

 public:
  explicit ComposePage(SettingsManager& settings, QWidget* parent = nullptr);

  ToggleSwitch* overlaySwitch() const { return m_overlay; }
  ToggleSwitch* doubleSlashSwitch() const { return m_doubleSlash; }
  QPlainTextEdit* promptEditor() const { return m_prompt; }
  QLabel* tagHelp() const { return m_tagHelp; }
  QPushButton* saveButton() const { return m_save; }
  QPushButton* resetButton() const { return m_reset; }

  void save();
  void resetToDefault();
  /// Whether the prompt shown differs from the stored one.
  bool hasUnsavedPrompt() const;
  /// Shows `text` in the prompt without storing it (an edit kept from an earlier visit).
  void showUnsavedPrompt(const QString& text);

  /// The tag help as rich text: **…** in bold, line feeds kept.
  static QString tagHelpHtml();

 private:
  void fitPromptHeight();
  /// Scrolls the page so the prompt's caret shows while the prompt has the focus.
  void showCaret();

  SettingsManager& m_settings;
  FormPage* m_form;
  ToggleSwitch* m_overlay;
  ToggleSwitch* m_doubleSlash;
  QLabel* m_tagHelp;
  QPlainTextEdit* m_prompt;
  QPushButton* m_save;
  QPushButton* m_reset;
};

}  // namespace penwhisk
