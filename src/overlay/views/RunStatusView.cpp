/*
 * Shows what a run waits for, as a dimmed label above a thin progress bar on a rounded card.
 * setReadiness picks the label from the readiness kind. It shows the bar only while downloading,
 * set to the download percentage; otherwise the bar is hidden and set to 0. The constructor
 * applies a default readiness, so the label and bar are set before the card first shows.
 */
#include "overlay/views/RunStatusView.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "overlay/effects/Material.h"

namespace penwhisk {

namespace {

constexpr double kCornerRadius = 18;
constexpr int kBarHeight = 4;

// Ready falls out of the switch to "Generating…"; downloading at 42 gives "Downloading the model:
// 42%".
QString textFor(const ModelReadiness& readiness) {
  switch (readiness.kind) {
    case ModelReadiness::Kind::downloading:
      return QStringLiteral("Downloading the model: %1%").arg(readiness.percentCompleted);
    case ModelReadiness::Kind::loading:
      return QStringLiteral("Loading the model\u2026");
    case ModelReadiness::Kind::ready:
      break;
  }
  return QStringLiteral("Generating\u2026");
}

}  // namespace

RunStatusView::RunStatusView(QWidget* parent)
    : QWidget(parent), m_text(new QLabel(this)), m_progress(new QProgressBar(this)) {
  m_text->setTextFormat(Qt::PlainText);
  m_text->setWordWrap(true);
  QPalette textPalette = m_text->palette();
  QColor secondary = textPalette.color(QPalette::WindowText);
  // Window text at 70% alpha, so the status reads as secondary to the answer.
  secondary.setAlphaF(0.7f);
  textPalette.setColor(QPalette::WindowText, secondary);
  m_text->setPalette(textPalette);

  m_progress->setRange(0, 100);
  m_progress->setTextVisible(false);
  m_progress->setFixedHeight(kBarHeight);
  // A borderless gray track with a chunk in the palette's highlight colour; the 2-pixel radius is
  // half the 4-point bar height.
  m_progress->setStyleSheet(QStringLiteral(
      "QProgressBar { background: rgba(128, 128, 128, 60); border: none; border-radius: 2px; }"
      "QProgressBar::chunk { background: palette(highlight); border-radius: 2px; }"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(6);
  column->addWidget(m_text);
  column->addWidget(m_progress);
  // Fixed vertical size, so the card is only as tall as its text and bar.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setReadiness({});
}

void RunStatusView::setReadiness(const ModelReadiness& readiness) {
  m_text->setText(textFor(readiness));
  const bool downloading = readiness.kind == ModelReadiness::Kind::downloading;
  m_progress->setVisible(downloading);
  m_progress->setValue(downloading ? readiness.percentCompleted : 0);
}

QString RunStatusView::statusText() const {
  return m_text->text();
}

bool RunStatusView::showsProgress() const {
  // isHidden reflects setReadiness alone, whether or not the card itself is on screen.
  return !m_progress->isHidden();
}

int RunStatusView::progressValue() const {
  return m_progress->value();
}

void RunStatusView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintMaterial(painter, QRectF(rect()), kCornerRadius, Material::regular, palette());
}

}  // namespace penwhisk
