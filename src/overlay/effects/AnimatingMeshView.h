#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

namespace penwhisk {

/// The turning 5 x 4 mesh gradient, filling the whole widget and redrawn on every displayed
/// frame while visible. `referenceTime` (monotonic seconds) is time zero of the turn; `padding`
/// is how far the inner grid lines sit from the edges.
class AnimatingMeshView final : public QWidget {
  Q_OBJECT

 public:
  AnimatingMeshView(double referenceTime, double padding, QWidget* parent = nullptr);

  double referenceTime() const { return m_referenceTime; }
  double padding() const { return m_padding; }
  /// The mesh as drawn at `now` (monotonic seconds) for the widget's current size.
  QImage renderAt(double now) const;
  /// Test hook: seconds on a monotonic clock.
  void setClock(std::function<double()> clock) { m_clock = std::move(clock); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double m_referenceTime;
  double m_padding;
  std::function<double()> m_clock;
  QTimer m_frameTimer;
};

}  // namespace penwhisk
