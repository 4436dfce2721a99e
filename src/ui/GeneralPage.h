#pragma once

#include <QPushButton>
#include <functional>

#include "ui/FormPage.h"
#include "ui/UiEnvironment.h"

namespace penwhisk {

class ToggleSwitch;
class ShortcutRecorder;
class LaunchAtLogin;

/// The General page: launch at login, the cursor-menu shortcut, the two locked behaviour
/// switches, the accessibility permission and the reset button.
class GeneralPage final : public FormPage {
  Q_OBJECT

 public:
  GeneralPage(const UiEnvironment& environment, std::function<void()> onResetRequested,
              QWidget* parent = nullptr);
  ~GeneralPage() override;

  ToggleSwitch* launchAtLoginSwitch() const { return m_launchAtLogin; }
  ShortcutRecorder* shortcutRecorder() const { return m_recorder; }
  ToggleSwitch* quickModeSwitch() const { return m_quickMode; }
  ToggleSwitch* previewSwitch() const { return m_preview; }
  QPushButton* resetButton() const { return m_reset; }
  FormSection* accessibilitySection() const { return m_accessibility; }

  /// Shows the stored values again (after a reset).
  void refresh();

 private:
  void buildAccessibilityRows();

  UiEnvironment m_env;
  std::unique_ptr<LaunchAtLogin> m_login;
  ToggleSwitch* m_launchAtLogin = nullptr;
  ShortcutRecorder* m_recorder = nullptr;
  ToggleSwitch* m_quickMode = nullptr;
  ToggleSwitch* m_preview = nullptr;
  FormSection* m_accessibility = nullptr;
  QPushButton* m_reset = nullptr;
};

}  // namespace penwhisk
