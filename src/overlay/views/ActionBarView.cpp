/*
 * Builds a fixed-size row with one plain button per action and dividers between them, over a
 * painted rounded card. Each button's click reports its action, chosen by index, together with the
 * cursor snapshot the bar was built with.
 */
#include "overlay/views/ActionBarView.h"

#include <QHBoxLayout>
#include <QPainter>

#include "overlay/effects/Material.h"
#include "overlay/views/PlainButton.h"

namespace penwhisk {

ActionBarView::ActionBarView(std::vector<Action> actions, PerformAction performAction,
                             CursorInfo cursorInfo, QWidget* parent)
    : QWidget(parent),
      m_actions(std::move(actions)),
      m_performAction(std::move(performAction)),
      m_cursorInfo(std::move(cursorInfo)) {
  auto* row = new QHBoxLayout(this);
  row->setSpacing(0);
  row->setContentsMargins(4, 6, 4, 6);
  // The bar's size follows the layout's size hint, so the hosting panel sees the row's natural
  // size.
  row->setSizeConstraint(QLayout::SetFixedSize);
  for (std::size_t i = 0; i < m_actions.size(); ++i) {
    auto* button =
        new PlainButton(QString::fromStdString(m_actions[i].name), QMargins(4, 0, 4, 0), this);
    // Items are told apart by position: names need not be unique, and equal actions may repeat.
    connect(button, &QAbstractButton::clicked, this, [this, i] {
      if (m_performAction) {
        m_performAction(m_actions[i], m_cursorInfo);
      }
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
    m_buttons.push_back(button);
    // Dividers go only between items: three actions give two dividers, and one action or none give
    // none.
    if (i + 1 < m_actions.size()) {
      row->addWidget(new Divider(Qt::Vertical, this), 0, Qt::AlignVCenter);
      ++m_dividerCount;
    }
  }
}

QAbstractButton* ActionBarView::itemButton(std::size_t index) const {
  return index < m_buttons.size() ? m_buttons[index] : nullptr;
}

void ActionBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintMaterial(painter, QRectF(rect()), 6, Material::regular, palette());
}

}  // namespace penwhisk
