#pragma once

#include <QKeySequenceEdit>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include "platform/KeyGrabber.h"

namespace penwhisk {

class GlobalShortcut;

/// The key-sequence editor of the recorder. Outside a recording it is a button: Space, Return
/// or a click starts a recording, and every other key (Tab, the window's own keys) passes it by.
/// While recording, the first complete combination is announced at once (where Qt's editor would
/// wait a second for a sequence of several), Escape, Tab or leaving the field cancel, and
/// Backspace or Delete ask to clear the shortcut.
class KeyCaptureEdit final : public QKeySequenceEdit {
  Q_OBJECT

 public:
  explicit KeyCaptureEdit(QWidget* parent = nullptr);

  /// True from the key or click that started the recording until it ends.
  bool isRecording() const { return m_recording; }
  void startRecording();
  void endRecording() { m_recording = false; }

 signals:
  /// A key other than a modifier was pressed while recording, with the modifiers held.
  void combinationPressed(QKeyCombination combination);
  /// Backspace or Delete while recording.
  void clearPressed();
  /// The recording ended without a new combination.
  void recordingCancelled();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void cancelRecording();

  bool m_recording = false;
};

/// Records, shows and clears the combination of a global shortcut. The stored combination stays
/// until a new one is complete; a new one is grabbed at once and ends the recording. One that
/// cannot be grabbed (another program holds it, the keyboard has no such key) or that lacks Ctrl,
/// Alt and Super is refused with a line saying why, the previous combination stays, and the
/// recording goes on for another try. Escape cancels; Backspace, Delete and the clear button
/// clear the shortcut. The focus stays on the field when a recording ends.
class ShortcutRecorder final : public QWidget {
  Q_OBJECT

 public:
  explicit ShortcutRecorder(GlobalShortcut& shortcut, QWidget* parent = nullptr);

  KeyCaptureEdit* editor() const { return m_edit; }
  QToolButton* clearButton() const { return m_clear; }
  QLabel* statusLabel() const { return m_status; }
  /// Stores `sequence` (its first key only) as the shortcut's combination, as recording it does;
  /// the empty sequence clears it. A refusal is shown under the editor.
  KeyGrabber::Result record(const QKeySequence& sequence);

  static QString messageFor(KeyGrabber::Result result);

 private:
  void onCombination(QKeyCombination combination);
  void cancelRecording();
  void clear();
  void showMessage(const QString& message);
  void showStored();

  GlobalShortcut& m_shortcut;
  KeyCaptureEdit* m_edit;
  QToolButton* m_clear;
  QLabel* m_status;
};

}  // namespace penwhisk
