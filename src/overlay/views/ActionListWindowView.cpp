/*
 * Builds a fixed-width list card with one row per action and keeps at most one row highlighted.
 * Each row reports enter, leave and completed left clicks to the list by its position. The list
 * keeps the hovered index, repaints the highlights and hands the clicked action, with its stored
 * cursor snapshot, to the callback. Rows are made once, so row indices stay valid for the view's
 * life.
 */
#include "overlay/views/ActionListWindowView.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "overlay/effects/Material.h"
#include "overlay/views/SymbolIcons.h"

namespace penwhisk {

namespace {
constexpr int kSymbolFrame = 20;
constexpr int kSymbolSide = 16;
}  // namespace

/// One row: symbol, name, flexible space; hover and single click go to the list.
class ActionListRow final : public QWidget {
 public:
  ActionListRow(ActionListWindowView* list, std::size_t index, const Action& action)
      : QWidget(list), m_list(list), m_index(index) {
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* symbol = new QLabel(this);
    symbol->setFixedSize(kSymbolFrame, kSymbolFrame);
    symbol->setAlignment(Qt::AlignCenter);
    // The symbol is tinted with the palette's text colour and rendered at the row's device pixel
    // ratio.
    symbol->setPixmap(symbolPixmap(QString::fromStdString(action.icon),
                                   QSize(kSymbolSide, kSymbolSide),
                                   palette().color(QPalette::WindowText), devicePixelRatioF()));
    auto* name = new QLabel(QString::fromStdString(action.name), this);
    name->setTextFormat(Qt::PlainText);
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    layout->addWidget(name, 0, Qt::AlignVCenter);
    layout->addStretch(1);
  }

  void setHighlighted(bool highlighted) {
    if (m_highlighted != highlighted) {
      m_highlighted = highlighted;
      update();
    }
  }

 protected:
  void enterEvent(QEnterEvent* event) override {
    m_list->rowEntered(m_index);
    QWidget::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    m_list->rowLeft(m_index);
    QWidget::leaveEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // Only a left press arms a click; any other button disarms it.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A click needs the armed press and a left release inside the row, so dragging off the row
    // cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click) {
      m_list->rowClicked(m_index);
    }
  }
  // A double click is not a second single click.
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void paintEvent(QPaintEvent*) override {
    // Unlit rows paint nothing and let the list's card show through.
    if (!m_highlighted) {
      return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(shape, QColor(128, 128, 128, 51));
  }

 private:
  ActionListWindowView* m_list;
  std::size_t m_index;
  bool m_highlighted = false;
  bool m_pressed = false;
};

ActionListWindowView::ActionListWindowView(std::vector<Action> availableActions,
                                           CursorInfo cursorInfo, PerformAction performAction,
                                           QWidget* parent)
    : QWidget(parent),
      m_actions(std::move(availableActions)),
      m_cursorInfo(std::move(cursorInfo)),
      m_performAction(std::move(performAction)) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  column->setContentsMargins(8, 8, 8, 8);
  for (std::size_t i = 0; i < m_actions.size(); ++i) {
    auto* row = new ActionListRow(this, i, m_actions[i]);
    column->addWidget(row);
    m_rows.push_back(row);
  }
  setFixedWidth(kWidth);
  // The height is fixed once from the layout's hint, since the rows never change after
  // construction.
  setFixedHeight(column->sizeHint().height());
}

std::optional<Action> ActionListWindowView::hoveredAction() const {
  if (!m_hovered) {
    return std::nullopt;
  }
  // The index is always a row's own, since only rowEntered sets m_hovered.
  return m_actions[*m_hovered];
}

QWidget* ActionListWindowView::row(std::size_t index) const {
  return index < m_rows.size() ? m_rows[index] : nullptr;
}

void ActionListWindowView::rowEntered(std::size_t index) {
  m_hovered = index;
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    // Lighting the entered row and unlighting all others keeps a single highlighted row even when
    // the old row's leave arrives after the new row's enter.
    m_rows[i]->setHighlighted(i == index);
  }
}

void ActionListWindowView::rowLeft(std::size_t index) {
  // Leaving a row clears the hover; entering the next one sets it again.
  if (m_hovered == index) {
    m_hovered.reset();
  }
  // The row goes dark even when the hover has already moved on, so its highlight never lingers.
  m_rows[index]->setHighlighted(false);
}

void ActionListWindowView::rowClicked(std::size_t index) {
  if (m_performAction) {
    // The action is picked by row position, and the snapshot is the one the list was built with.
    m_performAction(m_actions[index], m_cursorInfo);
  }
}

void ActionListWindowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintMaterial(painter, QRectF(rect()), 10, Material::regular, palette());
}

}  // namespace penwhisk
