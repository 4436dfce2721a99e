#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

namespace penwhisk {

/// The small badge shown while a direct run collects its answer: a stack of three layers that
/// light up one after another and go out again, repeating without end once first shown.
class GeneratingStatusView final : public QWidget {
  Q_OBJECT

 public:
  explicit GeneratingStatusView(QWidget* parent = nullptr);

  static constexpr int kSymbolSide = 20;
  static constexpr int kPadding = 4;
  /// One cycle of the effect: the layers light up bottom to top, then go out top to bottom.
  static constexpr double kCycleSeconds = 1.6;

  /// False until the view first appears, then true for good.
  bool isAnimating() const { return m_isAnimating; }
  /// How lit each layer is (0 to 1), bottom layer first, at `seconds` into the effect.
  static std::array<double, 3> layerLevels(double seconds);
  /// Test hook: seconds on a monotonic clock.
  void setClock(std::function<double()> clock) { m_clock = std::move(clock); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool m_isAnimating = false;
  double m_startTime = 0;
  std::function<double()> m_clock;
  QTimer m_frameTimer;
};

}  // namespace penwhisk
