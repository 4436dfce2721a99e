#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "overlay/views/FocusStateManager.h"

class QLabel;
class QTextEdit;

namespace penwhisk {

class GlowEffect;

/// The instruction field of the generation window: a growing multi-line field beside the input
/// icon on a glowing rounded card. Return runs, Escape empties the field, resets the run and
/// hides every overlay panel; Shift+Return or Alt+Return starts a new line.
class UserInputField final : public QWidget {
  Q_OBJECT

 public:
  struct Callbacks {
    std::function<void()> onSubmit;
    std::function<void()> onReset;
    std::function<void()> hideAllWindows;
  };

  UserInputField(FocusStateManager* focusManager, Callbacks callbacks, QWidget* parent = nullptr);

  static constexpr int kMinHeight = 36;

  QTextEdit* editor() const { return m_editor; }
  std::string text() const;
  void setText(const std::string& text);
  GlowEffect* glow() const { return m_glow; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitEditorHeight();
  void focusRequestChanged();

  QPointer<FocusStateManager> m_focusManager;
  Callbacks m_callbacks;
  QTextEdit* m_editor;
  GlowEffect* m_glow;
};

}  // namespace penwhisk
