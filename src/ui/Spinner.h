#pragma once

#include <QTimer>
#include <QWidget>

namespace penwhisk {

/// A small indeterminate progress indicator: a ring of ticks turning while visible.
class Spinner final : public QWidget {
  Q_OBJECT

 public:
  explicit Spinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer m_timer;
  int m_step = 0;
};

}  // namespace penwhisk
