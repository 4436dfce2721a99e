#pragma once

#include <QWidget>

class QAbstractScrollArea;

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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  QAbstractScrollArea* m_area;
  int m_topMargin;
};

}  // namespace penwhisk
