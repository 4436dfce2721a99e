/*
 * Builds the result window as a vertical column: an optional instruction field, a status card
 * while a run generates without text, and the result view once there is text or the run has ended.
 * Each change of the run reaches runChanged, which sends text that only grew through the frame
 * throttle and anything else through at once; both paths end in refresh. refresh adds or removes
 * the two views, grows m_resultText by appending to it, and passes the result view either full
 * inputs or just the new piece. A non-spontaneous hide, or destruction while on screen, empties
 * the field and resets the run.
 */
#include "overlay/views/GenerationWindowView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QShowEvent>
#include <QVBoxLayout>

#include "overlay/views/FrameThrottle.h"
#include "overlay/views/UserInputField.h"

namespace penwhisk {

GenerationWindowView::GenerationWindowView(GenerationRun* run, bool requiresUserInput,
                                           Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      m_run(run),
      m_requiresUserInput(requiresUserInput),
      m_callbacks(std::move(callbacks)),
      m_focusManager(new FocusStateManager(this)),
      m_frame(new FrameThrottle([this] { refresh(); }, this)),
      m_column(new QVBoxLayout(this)) {
  m_column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  m_column->setSpacing(kSpacing);
  m_column->setAlignment(Qt::AlignTop);
  setFixedWidth(kWidth);
  setAttribute(Qt::WA_TranslucentBackground);
  if (m_requiresUserInput) {
    m_inputField = new UserInputField(
        m_focusManager,
        {[this] { runAction(); }, [this] { resetAction(); }, m_callbacks.hideAllWindows}, this);
    m_column->addWidget(m_inputField);
    setFocusProxy(m_inputField);
  }
  if (m_run) {
    // The run's text as it stands now is not a change: only later ones reach the result text.
    m_textAtStart = m_run->generatedText();
    // Example: if the run already holds "Hi" when the window is made, nothing is shown until its
    // text differs; if it then becomes "Hi there", refresh appends the whole "Hi there" to the
    // empty result text.
    m_followsText = m_textAtStart.empty();
    connect(m_run, &GenerationRun::changed, this, &GenerationWindowView::runChanged);
  }
  // Builds the first views at once: a status card when the run already generates without text, a
  // result view when it has already ended.
  refresh();
}

GenerationWindowView::~GenerationWindowView() {
  if (m_run) {
    // Disconnects first, so the changed() that the reset below may announce does not call refresh
    // on a view that is being destroyed.
    disconnect(m_run, nullptr, this, nullptr);
  }
  if (m_appeared) {
    // Dropped while on screen: the run is reset as when the window disappears.
    if (m_run) {
      m_run->reset();
    }
  }
}

std::string GenerationWindowView::userInput() const {
  return m_inputField != nullptr ? m_inputField->text() : std::string();
}

GenerationRunStatus GenerationWindowView::runStatus() const {
  return m_run ? m_run->generationStatus() : GenerationRunStatus::notStarted;
}

GeneratedTextView::Inputs GenerationWindowView::resultInputs() const {
  GeneratedTextView::Inputs inputs;
  inputs.resultText = m_resultText;
  inputs.generationStatus = runStatus();
  if (m_run && inputs.generationStatus == GenerationRunStatus::failed) {
    inputs.error = m_run->errorDescription();
  }
  inputs.isGenerating = inputs.generationStatus == GenerationRunStatus::generating;
  return inputs;
}

void GenerationWindowView::runChanged() {
  static const std::string kNone;
  const std::string& text = m_run ? m_run->generatedText() : kNone;
  // Example: "Hel" on show and "Hello" from the run, with the status unchanged, waits for the
  // frame; the first text (nothing shown yet) and any status change take runNow, so the result
  // view appears without delay.
  const bool piece = m_followsText && runStatus() == m_shownStatus && !m_resultText.empty() &&
                     text.size() > m_resultText.size();
  if (piece) {
    m_frame->request();
  } else {
    m_frame->runNow();
  }
}

void GenerationWindowView::refresh() {
  static const std::string kNone;
  const std::string& text = m_run ? m_run->generatedText() : kNone;
  if (!m_followsText && text != m_textAtStart) {
    m_followsText = true;
    m_textAtStart.clear();
  }
  const GenerationRunStatus status = runStatus();
  // Something is always on show while a run is: a run without text says what it waits for
  // (without an instruction field the window would be an empty frame), and a run that ended
  // without text still shows its error, or its buttons.
  const bool ended =
      status == GenerationRunStatus::completed || status == GenerationRunStatus::failed;
  const bool showsResult = !text.empty() || ended;
  const bool waiting = text.empty() && status == GenerationRunStatus::generating;

  if (!waiting && m_statusView != nullptr) {
    removeFromColumn(m_statusView);
    m_statusView = nullptr;
  }
  if (waiting && m_statusView == nullptr) {
    m_statusView = new RunStatusView(this);
    m_statusView->setFixedWidth(kWidth - 2 * kPadding);
    m_column->addWidget(m_statusView);
    m_statusView->show();
  }
  if (m_statusView != nullptr) {
    // m_run is set here: a card exists only while the status is generating, and without a run the
    // status reads as not started.
    m_statusView->setReadiness(m_run->modelReadiness());
  }

  // A new result view starts from its fixed start values.
  if (!showsResult && m_resultView != nullptr) {
    removeFromColumn(m_resultView);
    m_resultView = nullptr;
  }
  if (showsResult && m_resultView == nullptr) {
    // The new view gets the inputs from before this call's text update; the code below then
    // reaches it through setInputs or appendResultText.
    m_resultView = new GeneratedTextView(
        m_focusManager, resultInputs(),
        {[this] { copyAction(); }, [this] { insertAction(); }, [this] { runAction(); }}, this);
    m_resultView->setFixedWidth(kWidth - 2 * kPadding);
    m_column->addWidget(m_resultView);
    // Shown now rather than from the event loop, so its shortcuts work from the first piece on.
    m_resultView->show();
  }
  const bool statusChanged = status != m_shownStatus;
  m_shownStatus = status;
  std::string_view piece;
  bool replaced = false;
  if (m_followsText) {
    // A streamed answer only grows: what is new is appended to what is shown.
    if (text.size() >= m_resultText.size() && text.starts_with(m_resultText)) {
      const std::size_t shown = m_resultText.size();
      m_resultText.append(text, shown);
      // The view stays valid because m_resultText is not changed again before the piece is used.
      piece = std::string_view(m_resultText).substr(shown);
    } else {
      m_resultText = text;
      replaced = true;
    }
  }
  if (m_resultView == nullptr) {
    return;
  }
  // A failed run always goes through setInputs, so the error line is read again from the run.
  if (replaced || statusChanged || status == GenerationRunStatus::failed) {
    m_resultView->setInputs(resultInputs());
  } else if (!piece.empty()) {
    m_resultView->appendResultText(piece);
  }
}

void GenerationWindowView::removeFromColumn(QWidget* view) {
  m_column->removeWidget(view);
  view->hide();
  // The caller clears its pointer; the widget itself is deleted from the event loop.
  view->deleteLater();
}

void GenerationWindowView::runAction() {
  if (!m_run) {
    return;
  }
  if (m_requiresUserInput) {
    m_run->setUserInput(userInput());
  }
  GenerationRun* run = m_run;
  // Queued, so execute runs only after the key or button handler that called this has returned.
  QMetaObject::invokeMethod(
      run, [run] { run->execute(); }, Qt::QueuedConnection);
}

void GenerationWindowView::copyAction() {
  // Closing may drop this view: take everything needed first.
  const std::string text = m_resultText;
  // Copies of the text and callbacks, taken because onClose may delete this view.
  const Callbacks callbacks = m_callbacks;
  if (callbacks.onClose) {
    callbacks.onClose();
  }
  if (callbacks.writePasteboard) {
    callbacks.writePasteboard(text);
  } else {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  }
}

void GenerationWindowView::insertAction() {
  const std::string text = m_resultText;
  // A QPointer, so a run that goes away during close is skipped rather than called.
  const QPointer<GenerationRun> run = m_run;
  const auto close = m_callbacks.onClose;
  if (close) {
    close();
  }
  if (run) {
    run->insertText(text);
  }
}

void GenerationWindowView::resetAction() {
  if (m_inputField != nullptr) {
    m_inputField->setText({});
  }
  if (m_run) {
    m_run->reset();
  }
  if (const auto hide = m_callbacks.hideAllWindows) {
    hide();
  }
}

void GenerationWindowView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows and hides come from the window system; only those the application makes
  // change the appeared state.
  if (!event->spontaneous()) {
    m_appeared = true;
    if (m_inputField != nullptr) {
      m_inputField->setFocus(Qt::OtherFocusReason);
    }
  }
}

void GenerationWindowView::hideEvent(QHideEvent* event) {
  if (!event->spontaneous() && m_appeared) {
    disappear();
  }
  QWidget::hideEvent(event);
}

// Clears m_appeared first, so the destructor does not reset the run a second time.
void GenerationWindowView::disappear() {
  m_appeared = false;
  if (m_inputField != nullptr) {
    m_inputField->setText({});
  }
  if (m_run) {
    m_run->reset();
  }
}

}  // namespace penwhisk
