#pragma once

#include <QButtonGroup>
#include <QStringList>
#include <QWidget>

namespace penwhisk {

/// A row of joined buttons of which at most one is chosen, radio buttons to screen readers.
/// Segments carry an integer value; choosing one emits `activated` with it. A value no segment
/// carries highlights none.
class SegmentedControl final : public QWidget {
  Q_OBJECT

 public:
  explicit SegmentedControl(QWidget* parent = nullptr);

  void addSegment(const QString& label, int value);
  void setCurrentValue(int value);
  /// The chosen segment's value, or -1 when none is chosen.
  int currentValue() const;
  QStringList labels() const;
  /// Gives the focus to the chosen segment (the first when none is chosen) once the event being
  /// handled is done.
  void focusChosen();
  /// Clicks the segment with this label, as a user would (tests).
  bool clickSegment(const QString& label);

 signals:
  void activated(int value);

 private:
  void restyle();
  void updateTabStop();

  QButtonGroup m_group;
};

}  // namespace penwhisk
