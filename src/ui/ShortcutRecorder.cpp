#include "ui/ShortcutRecorder.h"

#include <QVBoxLayout>

#include "platform/GlobalShortcut.h"

namespace penwhisk {

ShortcutRecorder::ShortcutRecorder(GlobalShortcut& shortcut, QWidget* parent)
    : QWidget(parent), m_shortcut(shortcut) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  m_edit = new QKeySequenceEdit(this);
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
    if (!m_updating) {
      record(seq);
    }
  });
}

void ShortcutRecorder::record(const QKeySequence& sequence) {
  // One combination, not a sequence of chords: the first key ends the recording.
  const QKeySequence first = sequence.isEmpty() ? QKeySequence() : QKeySequence(sequence[0]);
  const KeyGrabber::Result result =
      m_shortcut.setCombination(first.toString(QKeySequence::PortableText).toStdString());
  const QString message = messageFor(result);
  m_status->setText(message);
  m_status->setVisible(!message.isEmpty());
  showStored();
  if (m_edit->hasFocus()) {
    m_edit->clearFocus();
  }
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
  }
  return {};
}

void ShortcutRecorder::showStored() {
  m_updating = true;
  m_edit->setKeySequence(QKeySequence::fromString(QString::fromStdString(m_shortcut.combination()),
                                                  QKeySequence::PortableText));
  m_updating = false;
}

}  // namespace penwhisk
