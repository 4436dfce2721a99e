#pragma once

#include <QWidget>

class QAbstractScrollArea;
class QVariantAnimation;

namespace penwhisk {

/// A thin scroll indicator floating over the right edge of a scroll area's viewport, so the text
/// keeps its full width (the scroll bar itself stays hidden; the wheel and keys still scroll).
/// It ignores the mouse, leaving text selection to what lies beneath.
class ScrollIndicator final : public QWidget {
  Q_OBJECT

 public:
  /// `topMargin` keeps the indicator's track clear of the viewport's top.
  ScrollIndicator(QAbstractScrollArea* area, int topMargin);

  /// Whether the content is taller than the viewport, so the indicator shows.
  bool isScrollable() const;
  /// Makes the indicator stand out for a moment, to say the content can be scrolled.
  void flash();
  /// How much the indicator stands out beyond its resting look (0 to 1).
  double flashLevel() const { return m_flashLevel; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  QAbstractScrollArea* m_area;
  int m_topMargin;
  double m_flashLevel = 0.0;
  QVariantAnimation* m_flash;
};

}  // namespace penwhisk
