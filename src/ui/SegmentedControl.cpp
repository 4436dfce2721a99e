#include "ui/SegmentedControl.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>

namespace penwhisk {

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_group.setExclusive(true);
  connect(&m_group, &QButtonGroup::idClicked, this, &SegmentedControl::activated);
  connect(&m_group, &QButtonGroup::idToggled, this, &SegmentedControl::updateTabStop);
}

void SegmentedControl::updateTabStop() {
  // One Tab stop for the row, on the chosen segment, as for a group of radio buttons; the
  // arrows move between the segments.
  QAbstractButton* stop = m_group.checkedButton();
  if (stop == nullptr && !m_group.buttons().isEmpty()) {
    stop = m_group.buttons().first();
  }
  for (QAbstractButton* button : m_group.buttons()) {
    button->setFocusPolicy(button == stop ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

void SegmentedControl::addSegment(const QString& label, int value) {
  auto* button = new QPushButton(label, this);
  button->setCheckable(true);
  // A choice of one: screen readers get radio buttons, and the arrow keys move the choice.
  button->setAutoExclusive(true);
  // In a dialog Return goes on to the default button; Space chooses.
  button->setAutoDefault(false);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setMinimumWidth(64);
  m_group.addButton(button, value);
  layout()->addWidget(button);
  restyle();
  updateTabStop();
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
  updateTabStop();
}

int SegmentedControl::currentValue() const {
  return m_group.checkedId();
}

void SegmentedControl::focusChosen() {
  // Later: an arrow key that chose a segment of a replaced row still gives the focus to that
  // row's button once its click is handled.
  QTimer::singleShot(0, this, [this] {
    QAbstractButton* chosen = m_group.checkedButton();
    if (chosen == nullptr && !m_group.buttons().isEmpty()) {
      chosen = m_group.buttons().first();
    }
    if (chosen != nullptr) {
      chosen->setFocus(Qt::OtherFocusReason);
    }
  });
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
