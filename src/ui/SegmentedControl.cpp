#include "ui/SegmentedControl.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPushButton>

namespace penwhisk {

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_group.setExclusive(true);
  connect(&m_group, &QButtonGroup::idClicked, this, &SegmentedControl::activated);
}

void SegmentedControl::addSegment(const QString& label, int value) {
  auto* button = new QPushButton(label, this);
  button->setCheckable(true);
  // A choice of one: screen readers get radio buttons, and the arrow keys move the choice.
  button->setAutoExclusive(true);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setMinimumWidth(64);
  m_group.addButton(button, value);
  layout()->addWidget(button);
  restyle();
}

void SegmentedControl::setCurrentValue(int value) {
  QAbstractButton* button = m_group.button(value);
  if (button != nullptr) {
    button->setChecked(true);
    return;
  }
  // No segment for the value: none is highlighted.
  m_group.setExclusive(false);
  for (QAbstractButton* each : m_group.buttons()) {
    each->setChecked(false);
  }
  m_group.setExclusive(true);
}

int SegmentedControl::currentValue() const {
  return m_group.checkedId();
}

void SegmentedControl::focusChosen() {
  QAbstractButton* chosen = m_group.checkedButton();
  if (chosen == nullptr && !m_group.buttons().isEmpty()) {
    chosen = m_group.buttons().first();
  }
  if (chosen != nullptr) {
    chosen->setFocus(Qt::OtherFocusReason);
  }
}

QStringList SegmentedControl::labels() const {
  QStringList result;
  for (int i = 0; i < layout()->count(); ++i) {
    if (auto* button = qobject_cast<QAbstractButton*>(layout()->itemAt(i)->widget())) {
      result << button->text();
    }
  }
  return result;
}

bool SegmentedControl::clickSegment(const QString& label) {
  for (QAbstractButton* button : m_group.buttons()) {
    if (button->text() == label) {
      button->click();
      return true;
    }
  }
  return false;
}

void SegmentedControl::restyle() {
  const QList<QAbstractButton*> buttons = m_group.buttons();
  for (int i = 0; i < buttons.size(); ++i) {
    const bool first = i == 0;
    const bool last = i == buttons.size() - 1;
    buttons[i]->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid palette(mid); %1 padding: 3px 10px;"
                       " background: palette(button); border-top-left-radius: %2px;"
                       " border-bottom-left-radius: %2px; border-top-right-radius: %3px;"
                       " border-bottom-right-radius: %3px; }"
                       "QPushButton:checked { background: palette(highlight);"
                       " color: palette(highlighted-text); }"
                       "QPushButton:focus { border-color: palette(highlight);"
                       " text-decoration: underline; }")
            .arg(first ? QString() : QStringLiteral("border-left: none;"))
            .arg(first ? 5 : 0)
            .arg(last ? 5 : 0));
  }
}

}  // namespace penwhisk
