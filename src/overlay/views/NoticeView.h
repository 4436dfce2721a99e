#pragma once

#include <QWidget>

class QLabel;

namespace penwhisk {

/// A short message on a card, for a request the overlay could not carry out (no caret found
/// in the other application). It only tells; it takes no input.
class NoticeView final : public QWidget {
  Q_OBJECT

 public:
  explicit NoticeView(const QString& message, QWidget* parent = nullptr);

  static constexpr int kPadding = 10;
  static constexpr int kMaxTextWidth = 280;

  QString message() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* m_text;
};

}  // namespace penwhisk
