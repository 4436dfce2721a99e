#include "ui/FormPage.h"

#include <QApplication>
#include <QHBoxLayout>

namespace penwhisk {

namespace {

QColor secondaryColor(const QWidget* widget) {
  QColor color = widget->palette().color(QPalette::WindowText);
  color.setAlphaF(0.6);
  return color;
}

QFrame* separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: palette(midlight); border: none;"));
  return line;
}

}  // namespace

QFont scaledFont(qreal delta, bool bold) {
  QFont font = QApplication::font();
  font.setPointSizeF(font.pointSizeF() + delta);
  font.setBold(bold);
  return font;
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
  auto* label = secondaryLabel(text, parent);
  label->setFont(scaledFont(-1.5));
  return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, secondaryColor(label));
  label->setPalette(palette);
  return label;
}

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(6);
  if (!header.isEmpty()) {
    m_header = new QLabel(header, this);
    m_header->setFont(scaledFont(0, true));
    m_header->setContentsMargins(4, 0, 0, 0);
    outer->addWidget(m_header);
  }
  m_panel = new QFrame(this);
  m_panel->setObjectName(QStringLiteral("formSectionPanel"));
  m_panel->setStyleSheet(
      QStringLiteral("#formSectionPanel { background: palette(base); border: 1px solid "
                     "palette(midlight); border-radius: 8px; }"));
  m_rows = new QVBoxLayout(m_panel);
  m_rows->setContentsMargins(12, 4, 12, 4);
  m_rows->setSpacing(0);
  outer->addWidget(m_panel);
}

QWidget* FormSection::addRow(const QString& label, QWidget* control) {
  auto* row = new QWidget(m_panel);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* text = new QLabel(label, row);
  // Relates the label to its control for screen readers; buttons and switches take no name
  // from a buddy, so a focusable control is also named after its label unless it has a name of
  // its own (a compound control names its inner parts itself).
  text->setBuddy(control);
  if (control->focusPolicy() != Qt::NoFocus && control->accessibleName().isEmpty()) {
    control->setAccessibleName(label);
  }
  layout->addWidget(text);
  layout->addStretch(1);
  layout->addWidget(control);
  return addWidget(row);
}

QWidget* FormSection::addWidget(QWidget* widget) {
  if (m_rows->count() > 0) {
    m_rows->addWidget(separator(m_panel));
  }
  auto* holder = new QWidget(m_panel);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 8, 0, 8);
  widget->setParent(holder);
  layout->addWidget(widget);
  m_rows->addWidget(holder);
  return widget;
}

QLabel* FormSection::addCaption(const QString& text) {
  auto* label = captionLabel(text);
  addWidget(label);
  return label;
}

void FormSection::clearRows() {
  while (QLayoutItem* item = m_rows->takeAt(0)) {
    // Later: the row may hold the button whose click led here.
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

FormPage::FormPage(QWidget* parent) : QScrollArea(parent) {
  // The keyboard goes from control to control and the page scrolls to each; the scroll area
  // itself would be an unnamed stop between them.
  setFocusPolicy(Qt::NoFocus);
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("formPageContent"));
  m_layout = new QVBoxLayout(content);
  m_layout->setContentsMargins(20, 20, 20, 20);
  m_layout->setSpacing(18);
  setWidget(content);
}

FormSection* FormPage::addSection(const QString& header) {
  auto* section = new FormSection(header, widget());
  m_layout->addWidget(section);
  return section;
}

void FormPage::addWidget(QWidget* widget) {
  m_layout->addWidget(widget);
}

void FormPage::addStretch() {
  m_layout->addStretch(1);
}

}  // namespace penwhisk
