#include "ui/ShortcutRecorder.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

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

bool isPlainKey(const QKeyEvent* event, std::initializer_list<Qt::Key> keys) {
  if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
    return false;
  }
  return std::find(keys.begin(), keys.end(), Qt::Key(event->key())) != keys.end();
}

bool isTab(const QKeyEvent* event) {
  const Qt::KeyboardModifiers others =
      event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  return others == Qt::NoModifier &&
         (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab);
}

bool isForward(const QKeyEvent* event) {
  return event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier);
}

}  // namespace

KeyCaptureEdit::KeyCaptureEdit(QWidget* parent) : QKeySequenceEdit(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(&keyCaptureInterface);
    return true;
  }();
  (void)installed;
  // A click lands in Qt's inner line, which passes its focus on to this editor.
  if (auto* line = findChild<QLineEdit*>()) {
    line->installEventFilter(this);
  }
}

void KeyCaptureEdit::startRecording() {
  if (m_recording) {
    return;
  }
  m_recording = true;
  // Qt's editor shows its "Press shortcut" prompt on an empty value.
  clear();
}

void KeyCaptureEdit::cancelRecording() {
  if (m_recording) {
    m_recording = false;
    emit recordingCancelled();
  }
}

bool KeyCaptureEdit::event(QEvent* event) {
  const bool isKey = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
  if (!isKey) {
    return QKeySequenceEdit::event(event);
  }
  auto* key = static_cast<QKeyEvent*>(event);
  if (m_recording) {
    if (event->type() == QEvent::KeyPress && isTab(key)) {
      // Tab leaves the field as from any other control; the old shortcut stays.
      cancelRecording();
      focusNextPrevChild(isForward(key));
      return true;
    }
    return QKeySequenceEdit::event(event);
  }
  // Outside a recording the field is a button: it takes the keys that start a recording and
  // leaves every other key to the window (Tab, Escape, Ctrl+PgDn, Ctrl+W).
  const bool starts = isPlainKey(key, {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter});
  if (event->type() == QEvent::ShortcutOverride) {
    event->setAccepted(starts);
    return starts;
  }
  if (starts) {
    startRecording();
    return true;
  }
  if (isTab(key)) {
    focusNextPrevChild(isForward(key));
    return true;
  }
  event->ignore();
  return false;
}

bool KeyCaptureEdit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    setFocus(Qt::MouseFocusReason);
    startRecording();
  }
  return QKeySequenceEdit::eventFilter(watched, event);
}

void KeyCaptureEdit::keyPressEvent(QKeyEvent* event) {
  if (isPlainKey(event, {Qt::Key_Escape})) {
    cancelRecording();
    return;
  }
  if (isPlainKey(event, {Qt::Key_Backspace, Qt::Key_Delete})) {
    m_recording = false;
    emit clearPressed();
    return;
  }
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

void KeyCaptureEdit::focusOutEvent(QFocusEvent* event) {
  cancelRecording();
  QKeySequenceEdit::focusOutEvent(event);
}

ShortcutRecorder::ShortcutRecorder(GlobalShortcut& shortcut, QWidget* parent)
    : QWidget(parent), m_shortcut(shortcut) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setContentsMargins(0, 0, 0, 0);
  fieldRow->setSpacing(4);
  fieldRow->addStretch(1);
  m_edit = new KeyCaptureEdit(this);
  m_edit->setMinimumWidth(170);
  m_edit->setToolTip(tr("Click or press Space, then press the key combination"));
  m_edit->setAccessibleName(tr("Keyboard Shortcut"));
  m_edit->setAccessibleDescription(
      tr("Space or Return records a new shortcut. While recording, Escape keeps the old one and "
         "Backspace clears it."));
  if (auto* line = m_edit->findChild<QLineEdit*>()) {
    line->setAccessibleName(tr("Keyboard Shortcut"));
    line->setToolTip(m_edit->toolTip());
  }
  fieldRow->addWidget(m_edit);
  // Qt's own clear button in the line cannot take the focus; this one can.
  m_clear = new QToolButton(this);
  m_clear->setText(tr("Clear"));
  m_clear->setToolTip(tr("Clear Shortcut"));
  m_clear->setAccessibleName(tr("Clear Shortcut"));
  m_clear->setFocusPolicy(Qt::StrongFocus);
  connect(m_clear, &QToolButton::clicked, this, &ShortcutRecorder::clear);
  fieldRow->addWidget(m_clear);
  layout->addLayout(fieldRow);
  m_status = new QLabel(this);
  m_status->setWordWrap(true);
  m_status->setStyleSheet(QStringLiteral("color: #d0312d;"));
  m_status->setAlignment(Qt::AlignRight);
  m_status->hide();
  layout->addWidget(m_status);
  showStored();
  connect(m_edit, &KeyCaptureEdit::combinationPressed, this, &ShortcutRecorder::onCombination);
  connect(m_edit, &KeyCaptureEdit::clearPressed, this, &ShortcutRecorder::clear);
  connect(m_edit, &KeyCaptureEdit::recordingCancelled, this, &ShortcutRecorder::cancelRecording);
}

void ShortcutRecorder::onCombination(QKeyCombination combination) {
  if (record(QKeySequence(combination)) == KeyGrabber::Result::ok) {
    m_edit->endRecording();
  }
  // A refusal keeps the recording going: the next key is another try.
}

void ShortcutRecorder::cancelRecording() {
  showMessage({});
  showStored();
}

void ShortcutRecorder::clear() {
  m_edit->endRecording();
  record(QKeySequence());
  // The button goes grey with nothing to clear; the focus stays beside it, on the field.
  if (m_clear->hasFocus()) {
    m_edit->setFocus(Qt::OtherFocusReason);
  }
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
  m_edit->setKeySequence(QKeySequence::fromString(QString::fromStdString(m_shortcut.combination()),
                                                  QKeySequence::PortableText));
  m_clear->setEnabled(!m_edit->keySequence().isEmpty());
}

}  // namespace penwhisk
