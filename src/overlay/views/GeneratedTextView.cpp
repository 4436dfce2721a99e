#include "overlay/views/GeneratedTextView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/Logger.h"
#include "overlay/effects/GlowEffect.h"
#include "overlay/effects/Material.h"
#include "overlay/views/PlainButton.h"
#include "overlay/views/ScrollIndicator.h"
#include "overlay/views/StreamingTextView.h"
#include "overlay/views/VisibleText.h"

namespace penwhisk {

namespace {

constexpr double kCornerRadius = 18;
constexpr int kFadeMs = 300;

// What the view shows of an answer's (or an error's) text.
QString shown(std::string_view text) {
  return withVisibleBidiControls(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

OuterGlowModifier resultGlow() {
  return {QColor(255, 255, 255, 204), 10, 0.3, 18};
}

// Ctrl stands for Command. The button labels name these keys as this platform writes them.
QKeySequence insertKeys() {
  return QKeySequence(Qt::CTRL | Qt::Key_Return);
}
QKeySequence copyKeys() {
  return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C);
}
QString labelNaming(const QString& name, const QKeySequence& keys) {
  return name + QLatin1Char(' ') + keys.toString(QKeySequence::NativeText);
}

PlainButton* rowButton(const QString& label, QWidget* parent) {
  auto* button = new PlainButton(label, QMargins(8, 4, 8, 4), parent);
  QColor background = parent->palette().color(QPalette::Window);
  background.setAlphaF(0.5f);
  button->setBackground(background, 4);
  return button;
}

}  // namespace

/// The scroll area of the answer: it asks for exactly the measured height, and where the window
/// has less room (a small screen) it gives way down to the minimum height.
class ResultScrollArea final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

  void setContentHeight(int height) {
    m_height = height;
    setMinimumHeight(std::min(height, static_cast<int>(GeneratedTextView::kMinHeight)));
    setMaximumHeight(height);
    updateGeometry();
  }
  QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), m_height}; }
  QSize minimumSizeHint() const override { return {0, minimumHeight()}; }

 private:
  int m_height = 0;
};

GeneratedTextView::GeneratedTextView(FocusStateManager* focusManager, Inputs inputs,
                                     Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      m_focusManager(focusManager),
      m_inputs(std::move(inputs)),
      m_callbacks(std::move(callbacks)),
      m_scroll(new ResultScrollArea(this)),
      m_text(new StreamingTextView(kTextPadding, kDefaultAnimationMs, this)),
      m_error(new QLabel(this)),
      m_divider(new Divider(Qt::Horizontal, this)),
      m_buttonRow(new QWidget(this)),
      m_glow(new GlowEffect(this)),
      m_glowFade(new QVariantAnimation(this)) {
  // The answer: verbatim, selectable, wrapped at the offered width, kept at the leading edge.
  m_scroll->setWidget(m_text);
  // The scroll area fills its widget's background by default; the card's material shows instead.
  m_text->setAutoFillBackground(false);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Scroll indicators float over the text; their track keeps 18 points clear at the top.
  m_indicator = new ScrollIndicator(m_scroll, 18);
  m_scroll->viewport()->setAutoFillBackground(false);
  m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  m_scroll->setFocusPolicy(Qt::StrongFocus);
  m_scroll->setContentHeight(0);
  // Keep the newest line in view: whenever the text grows, go to the bottom.
  connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
          [this](int, int maximum) { m_scroll->verticalScrollBar()->setValue(maximum); });

  m_error->setTextFormat(Qt::PlainText);
  m_error->setWordWrap(true);
  m_error->setContentsMargins(kTextPadding, kTextPadding, kTextPadding, kTextPadding);
  QPalette errorPalette = m_error->palette();
  errorPalette.setColor(QPalette::WindowText, QColor(255, 59, 48));
  m_error->setPalette(errorPalette);

  m_insert = rowButton(labelNaming(QStringLiteral("Insert"), insertKeys()), this);
  m_copy = rowButton(labelNaming(QStringLiteral("Copy"), copyKeys()), this);
  m_tryAgain = rowButton(QStringLiteral("Try Again"), this);
  auto* buttons = new QHBoxLayout(m_buttonRow);
  buttons->setContentsMargins(kTextPadding, 8, kTextPadding, 8);
  buttons->addWidget(m_insert);
  buttons->addWidget(m_copy);
  buttons->addStretch(1);
  buttons->addWidget(m_tryAgain);
  const auto call = [](const std::function<void()>& callback) {
    return [callback] {
      if (callback) {
        callback();
      }
    };
  };
  connect(m_insert, &QAbstractButton::clicked, this, call(m_callbacks.onInsert));
  connect(m_copy, &QAbstractButton::clicked, this, call(m_callbacks.onCopy));
  connect(m_tryAgain, &QAbstractButton::clicked, this, call(m_callbacks.onGenerate));
  // The shortcuts live on the row, so they act only while it shows.
  for (const QKeySequence& keys :
       {insertKeys(),
        QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Enter))}) {
    connect(new QShortcut(keys, m_buttonRow), &QShortcut::activated, this,
            call(m_callbacks.onInsert));
  }
  connect(new QShortcut(copyKeys(), m_buttonRow), &QShortcut::activated, this,
          call(m_callbacks.onCopy));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(m_scroll);
  column->addWidget(m_error);
  column->addWidget(m_divider);
  column->addWidget(m_buttonRow);

  m_glow->setOuterGlow(resultGlow());
  m_glow->setOuterGlowStrength(m_inputs.generationStatus == GenerationRunStatus::generating ? 1.0
                                                                                            : 0.0);
  m_glow->setClipCornerRadius(kCornerRadius);
  setGraphicsEffect(m_glow);
  m_glowFade->setDuration(kFadeMs);
  m_glowFade->setEasingCurve(QEasingCurve::OutCubic);
  connect(m_glowFade, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { m_glow->setOuterGlowStrength(value.toDouble()); });

  if (m_focusManager) {
    connect(m_focusManager, &FocusStateManager::focusedFieldChanged, this,
            &GeneratedTextView::focusRequestChanged);
  }
  // As tall as it asks, or less where the window has less room: the scroll area gives way.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  // The displayed text starts empty and follows only later changes of the result text.
  applyState(std::nullopt);
}

void GeneratedTextView::setInputs(Inputs inputs) {
  const std::string previousText = std::exchange(m_inputs.resultText, std::string());
  const GenerationRunStatus previous = m_inputs.generationStatus;
  m_inputs = std::move(inputs);
  if (m_inputs.resultText != previousText) {
    if (m_showsResultText && m_inputs.resultText.starts_with(previousText)) {
      m_text->append(shown(m_inputs.resultText.substr(previousText.size())));
    } else {
      m_text->setText(shown(m_inputs.resultText));
    }
    m_showsResultText = true;
    followText();
  }
  applyState(previous);
}

void GeneratedTextView::appendResultText(std::string_view piece) {
  if (piece.empty()) {
    return;
  }
  m_inputs.resultText.append(piece);
  if (m_showsResultText) {
    m_text->append(shown(piece));
  } else {
    m_text->setText(shown(m_inputs.resultText));
    m_showsResultText = true;
  }
  followText();
  m_divider->setVisible(true);
}

QScrollArea* GeneratedTextView::scrollArea() const {
  return m_scroll;
}

QString GeneratedTextView::displayedText() const {
  return m_text->text();
}
double GeneratedTextView::displayedTextOpacity() const {
  return m_text->progress();
}
QString GeneratedTextView::fadingOutText() const {
  return m_text->previousText();
}
StreamingTextView* GeneratedTextView::textView() const {
  return m_text;
}
QVariantAnimation* GeneratedTextView::textFade() const {
  return m_text->fade();
}
bool GeneratedTextView::showsError() const {
  return !m_error->isHidden();
}
QString GeneratedTextView::errorLine() const {
  return m_error->text();
}
bool GeneratedTextView::showsDivider() const {
  return !m_divider->isHidden();
}
bool GeneratedTextView::showsButtonRow() const {
  return !m_buttonRow->isHidden();
}

void GeneratedTextView::applyState(std::optional<GenerationRunStatus> previousStatus) {
  m_error->setVisible(m_inputs.error.has_value());
  if (m_inputs.error) {
    m_error->setText(QStringLiteral("Error: ") + shown(*m_inputs.error));
  }
  m_divider->setVisible(!m_inputs.resultText.empty());
  m_buttonRow->setVisible(m_inputs.generationStatus == GenerationRunStatus::completed);
  m_tryAgain->setEnabled(!m_inputs.isGenerating);
  if (previousStatus && *previousStatus != m_inputs.generationStatus) {
    if (*previousStatus == GenerationRunStatus::completed ||
        m_inputs.generationStatus == GenerationRunStatus::completed) {
      m_indicator->flash();
    }
    // A new status restarts the glow's turn and fades it in or out over 0.3 s, ease-out.
    const double target = m_inputs.generationStatus == GenerationRunStatus::generating ? 1.0 : 0.0;
    m_glow->setOuterGlow(resultGlow());
    m_glowFade->stop();
    m_glowFade->setStartValue(m_glow->outerGlowStrength());
    m_glowFade->setEndValue(target);
    m_glowFade->start();
  }
}

void GeneratedTextView::followText() {
  measureHeight();
  m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
}

void GeneratedTextView::measureHeight() {
  // The padded text at the width the card is offered (the scroll bar floats over it).
  const int width = std::max(1, this->width());
  m_text->prepareWidth(width);
  const double height = m_text->heightForWidth(width);
  m_contentHeight = std::min(std::max(kMinHeight, height), kMaxHeight);
  m_scroll->setContentHeight(static_cast<int>(std::ceil(m_contentHeight)));
}

void GeneratedTextView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintMaterial(painter, QRectF(rect()), kCornerRadius, Material::thin, palette());
}

void GeneratedTextView::focusRequestChanged() {
  const std::optional<FocusedField> field = m_focusManager->focusedField();
  logger().info("new result focusedField: " + describeFocusedField(field));
  if (field == FocusedField::result) {
    m_scroll->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace penwhisk
