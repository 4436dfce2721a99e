#pragma once

#include <QAbstractButton>
#include <QMargins>

namespace penwhisk {

/// A button without a bezel: its label (text and/or icon) with some padding around it, dimmed
/// while pressed. The look of the overlay's plain buttons.
class PlainButton final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit PlainButton(const QString& text, QMargins padding = {}, QWidget* parent = nullptr);

  /// A filled, rounded background behind the label (none when the colour is invalid).
  void setBackground(const QColor& color, double cornerRadius);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QMargins m_padding;
  QColor m_background;
  double m_cornerRadius = 0;
};

/// A thin separator line. Vertical ones sit in a frame of `length` points with a gray
/// background, as the action bar draws them; horizontal ones span the width.
class Divider final : public QWidget {
  Q_OBJECT

 public:
  Divider(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::Orientation m_orientation;
};

}  // namespace penwhisk
