#include "ui/ShortcutRecorder.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "platform/GlobalShortcut.h"

namespace penwhisk {

void KeyCaptureEdit::keyPressEvent(QKeyEvent* event) {
  // Qt's editor clears its value at the first key of a recording and announces the empty
  // value; the recorder must not take that for "no shortcut".
  m_recording = true;
  QKeySequenceEdit::keyPressEvent(event);
  // One combination, not a sequence of chords: the first complete key ends the recording
  // (Qt's editor would wait a second for more). Losing the focus makes it finish.
  if (!keySequence().isEmpty() && hasFocus()) {
    clearFocus();
  }
}

ShortcutRecorder::ShortcutRecorder(GlobalShortcut& shortcut, QWidget* parent)
    : QWidget(parent), m_shortcut(shortcut) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  m_edit = new KeyCaptureEdit(this);
  m_edit->setClearButtonEnabled(true);
  m_edit->setMinimumWidth(170);
  m_edit->setToolTip(tr("Click and press the key combination"));
  layout->addWidget(m_edit, 0, Qt::AlignRight);
  m_status = new QLabel(this);
  m_status->setWordWrap(true);
  m_status->setStyleSheet(QStringLiteral("color: #d0312d;"));
  m_status->setAlignment(Qt::AlignRight);
  m_status->hide();
  layout->addWidget(m_status);
  showStored();
  connect(m_edit, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence& seq) {
    // Outside a recording an empty value comes from the clear button.
    if (!m_updating && !m_edit->isRecording() && seq.isEmpty()) {
      record(seq);
    }
  });
  connect(m_edit, &QKeySequenceEdit::editingFinished, this, &ShortcutRecorder::finishRecording);
}

void ShortcutRecorder::finishRecording() {
  if (m_updating || !m_edit->isRecording()) {
    return;
  }
  m_edit->endRecording();
  const QKeySequence recorded = m_edit->keySequence();
  if (recorded.isEmpty()) {
    // Only modifiers were pressed, or the focus left first: nothing new, the old one stays.
    showStored();
    return;
  }
  if (recorded[0].key() == Qt::Key_Escape && recorded[0].keyboardModifiers() == Qt::NoModifier) {
    showMessage({});
    showStored();
    return;
  }
  record(recorded);
}

void ShortcutRecorder::record(const QKeySequence& sequence) {
  const QKeySequence first = sequence.isEmpty() ? QKeySequence() : QKeySequence(sequence[0]);
  const KeyGrabber::Result result =
      m_shortcut.setCombination(first.toString(QKeySequence::PortableText).toStdString());
  showMessage(messageFor(result));
  showStored();
}

QString ShortcutRecorder::messageFor(KeyGrabber::Result result) {
  switch (result) {
    case KeyGrabber::Result::ok:
      return {};
    case KeyGrabber::Result::alreadyHeld:
      return tr("Another application already uses this shortcut. Choose a different one.");
    case KeyGrabber::Result::invalid:
      return tr("This key combination can't be used as a shortcut.");
    case KeyGrabber::Result::unavailable:
      return tr("Global shortcuts need an X11 session.");
    case KeyGrabber::Result::noModifier:
      return tr(
          "Add Ctrl, Alt or Super: a key without them would stop working in every other "
          "application.");
  }
  return {};
}

void ShortcutRecorder::showMessage(const QString& message) {
  m_status->setText(message);
  m_status->setVisible(!message.isEmpty());
}

void ShortcutRecorder::showStored() {
  m_updating = true;
  m_edit->setKeySequence(QKeySequence::fromString(QString::fromStdString(m_shortcut.combination()),
                                                  QKeySequence::PortableText));
  m_updating = false;
}

}  // namespace penwhisk
