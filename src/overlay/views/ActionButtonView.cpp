/*
 * Shows one icon-only button in a fixed 22-point square over a small rounded card; a click calls
 * the stored action when one was given.
 */
#include "overlay/views/ActionButtonView.h"

#include <QPainter>
#include <QVBoxLayout>

#include "overlay/effects/Material.h"
#include "overlay/views/PlainButton.h"
#include "overlay/views/SymbolIcons.h"

namespace penwhisk {

namespace {
constexpr int kFrameSide = 22;
constexpr int kSymbolSide = 16;
}  // namespace

ActionButtonView::ActionButtonView(std::function<void()> action, QWidget* parent)
    : QWidget(parent), m_action(std::move(action)) {
  // No text and no margins leave only the 16-point symbol, which the layout centres in the square.
  auto* button = new PlainButton(QString(), QMargins(), this);
  button->setIcon(symbolIcon(QStringLiteral("wand.and.stars")));
  button->setIconSize(QSize(kSymbolSide, kSymbolSide));
  button->setFixedSize(kFrameSide, kFrameSide);
  button->setAccessibleName(QStringLiteral("wand.and.stars"));
  connect(button, &QAbstractButton::clicked, this, [this] {
    if (m_action) {
      m_action();
    }
  });
  m_button = button;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button, 0, Qt::AlignCenter);
  // The view is fixed to the button's size, so its size hint gives the panel exactly the square.
  setFixedSize(kFrameSide, kFrameSide);
}

void ActionButtonView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintMaterial(painter, QRectF(rect()), 4, Material::regular, palette());
}

}  // namespace penwhisk
