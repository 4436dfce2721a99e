#pragma once

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace penwhisk {

/// One group of rows on a form page: an optional header above a rounded panel whose rows are
/// separated by thin lines.
class FormSection final : public QWidget {
  Q_OBJECT

 public:
  explicit FormSection(const QString& header, QWidget* parent = nullptr);

  /// A row with `label` on the left and `control` on the right.
  QWidget* addRow(const QString& label, QWidget* control);
  /// A row holding `widget` across the whole width.
  QWidget* addWidget(QWidget* widget);
  /// A row of text in the caption font and the secondary colour.
  QLabel* addCaption(const QString& text);
  /// Removes every row.
  void clearRows();
  QLabel* header() const { return m_header; }

 private:
  QLabel* m_header = nullptr;
  QFrame* m_panel;
  QVBoxLayout* m_rows;
};

/// A settings page in the grouped form style: sections stacked top to bottom in a scroll area.
class FormPage : public QScrollArea {
  Q_OBJECT

 public:
  explicit FormPage(QWidget* parent = nullptr);

  FormSection* addSection(const QString& header = {});
  /// Adds a widget between the sections (for example a grid that is not a section).
  void addWidget(QWidget* widget);
  void addStretch();
  QVBoxLayout* contentLayout() const { return m_layout; }

 private:
  QVBoxLayout* m_layout;
};

/// Text in the caption font and the secondary colour, wrapped.
QLabel* captionLabel(const QString& text, QWidget* parent = nullptr);
/// Text in the secondary colour, wrapped.
QLabel* secondaryLabel(const QString& text, QWidget* parent = nullptr);
/// A font `delta` points larger than the application's, optionally bold.
QFont scaledFont(qreal delta, bool bold = false);

}  // namespace penwhisk
