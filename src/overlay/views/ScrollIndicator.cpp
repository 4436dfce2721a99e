/*
 * Overlays a thin thumb on a scroll area's viewport, in place of its hidden vertical scroll bar.
 * The indicator is a child of the viewport. An event filter moves it back to the right edge and
 * raises it above new children whenever the viewport resizes or gains a child, and the bar's range
 * and value signals repaint it. flash() runs a 900 ms animation from 1 to 0, which raises the
 * thumb's alpha from 0.35 toward 0.75 and lets it fade back.
 */
#include "overlay/views/ScrollIndicator.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <algorithm>

namespace penwhisk {

namespace {
constexpr int kWidth = 5;
constexpr int kEdgeGap = 2;
constexpr int kMinThumb = 16;
constexpr int kFlashMs = 900;
}  // namespace

ScrollIndicator::ScrollIndicator(QAbstractScrollArea* area, int topMargin)
    : QWidget(area->viewport()),
      m_area(area),
      m_topMargin(topMargin),
      m_flash(new QVariantAnimation(this)) {
  m_flash->setDuration(kFlashMs);
  m_flash->setStartValue(1.0);
  m_flash->setEndValue(0.0);
  m_flash->setEasingCurve(QEasingCurve::InQuad);
  connect(m_flash, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_flashLevel = value.toDouble();
    update();
  });
  // Clicks and drags pass through to the viewport beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The bar is hidden but keeps its range and value, which the thumb reads.
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->viewport()->installEventFilter(this);
  QScrollBar* bar = area->verticalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, this, [this] { update(); });
  connect(bar, &QScrollBar::valueChanged, this, [this] { update(); });
  place();
  raise();
}

bool ScrollIndicator::isScrollable() const {
  return m_area->verticalScrollBar()->maximum() > 0;
}

void ScrollIndicator::flash() {
  // Stopping first restarts the fade from full strength even during a running flash.
  m_flash->stop();
  m_flashLevel = 1.0;
  m_flash->start();
  update();
}

bool ScrollIndicator::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_area->viewport() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
    place();
    raise();
  }
  return QWidget::eventFilter(watched, event);
}

void ScrollIndicator::place() {
  const QWidget* viewport = m_area->viewport();
  // For a 300×200 viewport and a top margin of 10, the geometry is (293, 10, 5, 188); a short
  // viewport gives a height of 0.
  setGeometry(viewport->width() - kWidth - kEdgeGap, m_topMargin, kWidth,
              std::max(0, viewport->height() - m_topMargin - kEdgeGap));
}

void ScrollIndicator::paintEvent(QPaintEvent*) {
  const QScrollBar* bar = m_area->verticalScrollBar();
  // With nothing to scroll, nothing is drawn.
  if (bar->maximum() <= 0 || height() <= 0) {
    return;
  }
  // Content height in scroll units: the range plus one page.
  const double total = bar->maximum() - bar->minimum() + bar->pageStep();
  // Thumb proportional to page over content, at least 16; e.g. a height of 188 with pageStep 200
  // and maximum 400 gives 188 × 200 / 600 = 62.
  const int thumb = std::clamp(static_cast<int>(height() * bar->pageStep() / total), kMinThumb,
                               std::max(kMinThumb, height()));
  const int travel = std::max(0, height() - thumb);
  // Offset is proportional to the value; continuing the example, travel 126 at value 200 of 400
  // gives y = 63.
  const int y = static_cast<int>(travel * static_cast<double>(bar->value() - bar->minimum()) /
                                 std::max(1, bar->maximum() - bar->minimum()));
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor color = palette().color(QPalette::WindowText);
  color.setAlphaF(static_cast<float>(0.35 + 0.4 * m_flashLevel));
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(QRectF(0, y, kWidth, thumb), kWidth / 2.0, kWidth / 2.0);
}

}  // namespace penwhisk
