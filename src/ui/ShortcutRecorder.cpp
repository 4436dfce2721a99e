#include "ui/ShortcutRecorder.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/GlobalShortcut.h"
#include "ui/Announcer.h"

namespace penwhisk {

namespace {

/// The editor holds the keyboard focus, so screen readers must meet it as the field it is (Qt
/// knows it only as a plain widget), showing the recorded combination as its value.
class KeyCaptureAccessible final : public QAccessibleWidget {
 public:
  explicit KeyCaptureAccessible(KeyCaptureEdit* edit)
      : QAccessibleWidget(edit, QAccessible::EditableText) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) {
      return static_cast<KeyCaptureEdit*>(widget())->keySequence().toString(
          QKeySequence::NativeText);
    }
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* keyCaptureInterface(const QString& /*className*/, QObject* object) {
  auto* edit = qobject_cast<KeyCaptureEdit*>(object);
  return edit == nullptr ? nullptr : new KeyCaptureAccessible(edit);
}

}  // namespace

KeyCaptureEdit::KeyCaptureEdit(QWidget* parent) : QKeySequenceEdit(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(&keyCaptureInterface);
    return true;
  }();
  (void)installed;
}

void KeyCaptureEdit::keyPressEvent(QKeyEvent* event) {
  // Qt's editor clears its value at the first key of a recording and announces the empty
  // value; the recorder must not take that for "no shortcut".
  m_recording = true;
  QKeySequenceEdit::keyPressEvent(event);
  switch (event->key()) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_unknown:
      return;
    default:
      // One combination, not a sequence of chords: the first complete key decides.
      if (!keySequence().isEmpty()) {
        emit combinationPressed(keySequence()[0]);
      }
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
  m_edit->setAccessibleName(tr("Keyboard Shortcut"));
  // The focus and the screen reader land in the editor's inner line, not on the editor.
  if (auto* line = m_edit->findChild<QLineEdit*>()) {
    line->setAccessibleName(tr("Keyboard Shortcut"));
    line->setToolTip(m_edit->toolTip());
  }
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
  connect(m_edit, &KeyCaptureEdit::combinationPressed, this, &ShortcutRecorder::onCombination);
  connect(m_edit, &QKeySequenceEdit::editingFinished, this, &ShortcutRecorder::finishRecording);
}

void ShortcutRecorder::onCombination(QKeyCombination combination) {
  m_edit->endRecording();
  const bool cancel =
      combination.key() == Qt::Key_Escape && combination.keyboardModifiers() == Qt::NoModifier;
  if (cancel) {
    showMessage({});
    showStored();
  } else if (record(QKeySequence(combination)) != KeyGrabber::Result::ok) {
    return;  // still recording: the next key is another try
  }
  m_edit->clearFocus();
}

void ShortcutRecorder::finishRecording() {
  if (m_updating || !m_edit->isRecording()) {
    return;
  }
  // Only modifiers were pressed before the focus left: nothing new, the old one stays.
  m_edit->endRecording();
  showStored();
}

KeyGrabber::Result ShortcutRecorder::record(const QKeySequence& sequence) {
  const QKeySequence first = sequence.isEmpty() ? QKeySequence() : QKeySequence(sequence[0]);
  const KeyGrabber::Result result =
      m_shortcut.setCombination(first.toString(QKeySequence::PortableText).toStdString());
  showMessage(messageFor(result));
  showStored();
  return result;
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
  announce(this, message);
}

void ShortcutRecorder::showStored() {
  m_updating = true;
  m_edit->setKeySequence(QKeySequence::fromString(QString::fromStdString(m_shortcut.combination()),
                                                  QKeySequence::PortableText));
  m_updating = false;
}

}  // namespace penwhisk
