#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace penwhisk {

/// The instruction card of a direct run: a single-line field and a "Compose" button. Return in
/// the field and the button both hand the whole text to `onSubmit`, untrimmed, and leave the
/// field's text and the panel as they are; the caller decides what follows. The first submit
/// ends the card's input: the field turns read-only, the button off, and later submits do
/// nothing (the panel stays up while the focus goes back, and a second submit would start a
/// second run that inserts its answer again).
class InputView final : public QWidget {
  Q_OBJECT

 public:
  using OnSubmit = std::function<void(const std::string& text)>;

  explicit InputView(OnSubmit onSubmit, QWidget* parent = nullptr);

  static constexpr int kWidth = 400;

  QLineEdit* field() const { return m_field; }
  QPushButton* composeButton() const { return m_compose; }
  std::string userInput() const;
  /// True once a submit was handed on.
  bool submitted() const { return m_submitted; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void submit();

  OnSubmit m_onSubmit;
  QLineEdit* m_field;
  QPushButton* m_compose;
  bool m_submitted = false;
};

}  // namespace penwhisk
