#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace penwhisk {

/// The instruction card of a direct run: a single-line field and a "Compose" button. Return in
/// the field and the button both hand the whole text to `onSubmit`, untrimmed, and leave the
/// field and the panel as they are; the caller decides what follows.
class InputView final : public QWidget {
  Q_OBJECT

 public:
  using OnSubmit = std::function<void(const std::string& text)>;

  explicit InputView(OnSubmit onSubmit, QWidget* parent = nullptr);

  static constexpr int kWidth = 400;

  QLineEdit* field() const { return m_field; }
  QPushButton* composeButton() const { return m_compose; }
  std::string userInput() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void submit();

  OnSubmit m_onSubmit;
  QLineEdit* m_field;
  QPushButton* m_compose;
};

}  // namespace penwhisk
