/*
 * Shows a fixed plain-text message on a rounded material card. The label wraps at kMaxTextWidth,
 * and the card takes its layout's size, with kPadding on each side.
 */
#include "overlay/views/NoticeView.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "overlay/effects/Material.h"

namespace penwhisk {

namespace {
constexpr double kCornerRadius = 12;
}  // namespace

NoticeView::NoticeView(const QString& message, QWidget* parent)
    : QWidget(parent), m_text(new QLabel(message, this)) {
  // Plain text, so any markup in the message shows literally.
  m_text->setTextFormat(Qt::PlainText);
  m_text->setWordWrap(true);
  m_text->setMaximumWidth(kMaxTextWidth);
  setAccessibleName(message);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->addWidget(m_text);
  // Fixed in both directions, so the card is exactly its layout's size hint.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString NoticeView::message() const {
  return m_text->text();
}

void NoticeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintMaterial(painter, QRectF(rect()), kCornerRadius, Material::regular, palette());
}

}  // namespace penwhisk
