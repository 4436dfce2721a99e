#pragma once

#include <QKeySequenceEdit>
#include <QLabel>
#include <QWidget>

#include "platform/KeyGrabber.h"

namespace penwhisk {

class GlobalShortcut;

/// The key-sequence editor of the recorder. It tells a recording in progress apart from other
/// changes (its clear button) and announces the first complete combination at once, where Qt's
/// editor would wait a second for a sequence of several.
class KeyCaptureEdit final : public QKeySequenceEdit {
  Q_OBJECT

 public:
  explicit KeyCaptureEdit(QWidget* parent = nullptr);

  /// True from the first key pressed until the recording ends.
  bool isRecording() const { return m_recording; }
  void endRecording() { m_recording = false; }

 signals:
  /// A key other than a modifier was pressed, with the modifiers held.
  void combinationPressed(QKeyCombination combination);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool m_recording = false;
};

/// Records, shows and clears the combination of a global shortcut. The stored combination stays
/// until a new one is complete; a new one is grabbed at once and ends the recording. One that
/// cannot be grabbed (another program holds it, the keyboard has no such key) or that lacks Ctrl,
/// Alt and Super is refused with a line saying why, the previous combination stays, and the
/// recording goes on for another try. Escape cancels.
class ShortcutRecorder final : public QWidget {
  Q_OBJECT

 public:
  explicit ShortcutRecorder(GlobalShortcut& shortcut, QWidget* parent = nullptr);

  KeyCaptureEdit* editor() const { return m_edit; }
  QLabel* statusLabel() const { return m_status; }
  /// Stores `sequence` (its first key only) as the shortcut's combination, as recording it does;
  /// the empty sequence clears it. A refusal is shown under the editor.
  KeyGrabber::Result record(const QKeySequence& sequence);

  static QString messageFor(KeyGrabber::Result result);

 private:
  void onCombination(QKeyCombination combination);
  void finishRecording();
  void showMessage(const QString& message);
  void showStored();

  GlobalShortcut& m_shortcut;
  KeyCaptureEdit* m_edit;
  QLabel* m_status;
  bool m_updating = false;
};

}  // namespace penwhisk
