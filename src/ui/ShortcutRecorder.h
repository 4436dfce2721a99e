#pragma once

#include <QKeySequenceEdit>
#include <QLabel>
#include <QWidget>

#include "platform/KeyGrabber.h"

namespace penwhisk {

class GlobalShortcut;

/// Records, shows and clears the combination of a global shortcut. A new combination is grabbed
/// at once; one that cannot be grabbed (another program holds it, the keyboard has no such key)
/// is refused with a line saying why, and the previous combination stays.
class ShortcutRecorder final : public QWidget {
  Q_OBJECT

 public:
  explicit ShortcutRecorder(GlobalShortcut& shortcut, QWidget* parent = nullptr);

  QKeySequenceEdit* editor() const { return m_edit; }
  QLabel* statusLabel() const { return m_status; }
  /// Stores `sequence` (its first key only) as the shortcut's combination, as recording it does.
  void record(const QKeySequence& sequence);

  static QString messageFor(KeyGrabber::Result result);

 private:
  void showStored();

  GlobalShortcut& m_shortcut;
  QKeySequenceEdit* m_edit;
  QLabel* m_status;
  bool m_updating = false;
};

}  // namespace penwhisk
