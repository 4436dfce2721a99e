/*
 * Builds the instruction card: a frameless, transparent line edit and a Compose button in one row
 * over a rounded material background. Return in the field and a click on the button both lead to
 * submit(). submit() sets m_submitted, locks the field and button, then passes the field's text to
 * the callback once. showEvent gives the field focus each time the card appears.
 */
#include "overlay/views/InputView.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "overlay/effects/Material.h"

namespace penwhisk {

InputView::InputView(OnSubmit onSubmit, QWidget* parent)
    : QWidget(parent),
      m_onSubmit(std::move(onSubmit)),
      m_field(new QLineEdit(this)),
      m_compose(new QPushButton(QStringLiteral("Compose"), this)) {
  m_field->setPlaceholderText(QStringLiteral("Write a \u2026"));
  // Plain style: no frame and no focus ring, the card is the field's background.
  m_field->setFrame(false);
  m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette fieldPalette = m_field->palette();
  fieldPalette.setColor(QPalette::Base, Qt::transparent);
  m_field->setPalette(fieldPalette);
  // The button neither acts as a default button nor takes focus, so typing and Return stay with
  // the field.
  m_compose->setAutoDefault(false);
  m_compose->setFocusPolicy(Qt::NoFocus);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 8, 8);
  row->addWidget(m_field, 1, Qt::AlignVCenter);
  row->addWidget(m_compose, 0, Qt::AlignVCenter);
  setFixedWidth(kWidth);
  // Height is fixed after the widgets are added: the row's size hint, including its 8-point
  // margins.
  setFixedHeight(row->sizeHint().height());

  connect(m_field, &QLineEdit::returnPressed, this, &InputView::submit);
  connect(m_compose, &QPushButton::clicked, this, &InputView::submit);
}

std::string InputView::userInput() const {
  return m_field->text().toStdString();
}

void InputView::submit() {
  // Return followed by a click would otherwise hand on the text twice.
  if (m_submitted) {
    return;
  }
  m_submitted = true;
  m_field->setReadOnly(true);
  m_compose->setEnabled(false);
  // An empty callback is allowed; the card still locks.
  if (m_onSubmit) {
    m_onSubmit(userInput());
  }
}

void InputView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintMaterial(painter, QRectF(rect()), 10, Material::regular, palette());
}

void InputView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The field takes the keyboard focus as soon as the panel shows.
  m_field->setFocus(Qt::OtherFocusReason);
}

}  // namespace penwhisk
