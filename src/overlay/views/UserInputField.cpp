/*
 * Builds the instruction field: a faded icon and a borderless, transparent text editor in a row,
 * over a rounded material background with a glow effect. The editor's height follows its document.
 * Whenever the document size changes or the field resizes, `fitEditorHeight` fixes the editor to
 * the content height, and the field's fixed vertical policy follows. Keys reach the field through
 * an event filter on the editor, which turns Return and Escape into callbacks and modified Return
 * into a newline. Focus requests arrive through the focus manager's signal.
 */
#include "overlay/views/UserInputField.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

#include "base/Logger.h"
#include "overlay/effects/GlowEffect.h"
#include "overlay/effects/Material.h"
#include "overlay/views/SymbolIcons.h"

namespace penwhisk {

namespace {
constexpr int kIconSide = 28;
// The same radius clips the glow and shapes the painted material, so their edges line up.
constexpr double kCornerRadius = 18;
}  // namespace

UserInputField::UserInputField(FocusStateManager* focusManager, Callbacks callbacks,
                               QWidget* parent)
    : QWidget(parent),
      m_focusManager(focusManager),
      m_callbacks(std::move(callbacks)),
      m_editor(new QTextEdit(this)),
      m_glow(new GlowEffect(this)) {
  auto* icon = new QLabel(this);
  icon->setFixedSize(kIconSide, kIconSide);
  // Drawn at opacity 0.7 into its pixmap: an effect of its own inside the field's glow effect
  // would nest two effects, which widgets do not paint reliably.
  const QPixmap artwork =
      imageResource(QStringLiteral("InputIcon"), QSize(kIconSide, kIconSide), devicePixelRatioF());
  QPixmap faded(artwork.size());
  faded.setDevicePixelRatio(artwork.devicePixelRatio());
  faded.fill(Qt::transparent);
  {
    QPainter painter(&faded);
    painter.setOpacity(0.7);
    painter.drawPixmap(0, 0, artwork);
  }
  icon->setPixmap(faded);

  // Plain text only, so pasted formatting never enters and `toPlainText` returns what is shown.
  m_editor->setAcceptRichText(false);
  m_editor->setPlaceholderText(QStringLiteral("Write a \u2026"));
  m_editor->setFrameShape(QFrame::NoFrame);
  // No scroll bars: the editor grows to fit its lines instead of scrolling.
  m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab moves focus instead of inserting a tab character.
  m_editor->setTabChangesFocus(true);
  m_editor->document()->setDocumentMargin(2);
  // Both the viewport and the editor are transparent, so the material painted by the field shows
  // through.
  m_editor->viewport()->setAutoFillBackground(false);
  m_editor->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  // The filter sees key presses before the editor does.
  m_editor->installEventFilter(this);
  connect(m_editor->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
          this, &UserInputField::fitEditorHeight);

  // The field sits centred in a column at least 36 points high, padded 4 above and below and 18
  // at the trailing edge.
  auto* column = new QVBoxLayout();
  column->setContentsMargins(0, 4, 18, 4);
  column->addWidget(m_editor, 0, Qt::AlignVCenter);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(3);
  // The icon, padded 4 at the top and 8 at the leading edge, stays at the top as lines grow.
  auto* iconColumn = new QVBoxLayout();
  iconColumn->setContentsMargins(8, 4, 0, 0);
  iconColumn->addWidget(icon, 0, Qt::AlignTop);
  iconColumn->addStretch(1);
  row->addLayout(iconColumn);
  row->addLayout(column, 1);
  setMinimumHeight(kMinHeight);
  // A fixed vertical policy takes the height from the layout, which is the editor's fixed height
  // plus the margins.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  m_glow->setOuterGlow(OuterGlowModifier{QColor(255, 255, 255, 204), 10, 0.3, 18});
  m_glow->setInnerGlow(InnerGlowModifier{Qt::white, 3, 0.1});
  m_glow->setClipCornerRadius(kCornerRadius);
  setGraphicsEffect(m_glow);

  // The focus manager may be null, and then the field never receives focus requests.
  if (m_focusManager) {
    connect(m_focusManager, &FocusStateManager::focusedFieldChanged, this,
            &UserInputField::focusRequestChanged);
  }
  // Default focus: the field has the keys as soon as the window shows.
  setFocusProxy(m_editor);
  fitEditorHeight();
}

std::string UserInputField::text() const {
  // `toStdString` gives UTF-8.
  return m_editor->toPlainText().toStdString();
}

void UserInputField::setText(const std::string& text) {
  m_editor->setPlainText(QString::fromStdString(text));
}

void UserInputField::fitEditorHeight() {
  // Setting the text width to the viewport's makes the document height reflect the current
  // wrapping.
  m_editor->document()->setTextWidth(m_editor->viewport()->width());
  const int lines = static_cast<int>(std::ceil(m_editor->document()->size().height()));
  // The minimum is one font line plus 4 for the document margin of 2 above and below. A 17-point
  // line gives 21, and two lines measuring 38.4 give 39.
  const int minimum = QFontMetrics(m_editor->font()).height() + 4;
  const int height = std::max(lines, minimum);
  // The height is set only when it differs, so no needless geometry change is triggered.
  if (m_editor->height() != height || m_editor->minimumHeight() != height) {
    m_editor->setFixedHeight(height);
  }
}

void UserInputField::resizeEvent(QResizeEvent* event) {
  // The base handler runs first, so the viewport already has its new width.
  QWidget::resizeEvent(event);
  fitEditorHeight();
}

bool UserInputField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_editor && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is removed so keypad Enter counts as plain Enter.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_Escape) {
      m_editor->clear();
      // The callbacks may hide and even drop this field: copy them first.
      const Callbacks callbacks = m_callbacks;
      if (callbacks.onReset) {
        callbacks.onReset();
      }
      if (callbacks.hideAllWindows) {
        callbacks.hideAllWindows();
      }
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (modifiers == Qt::NoModifier) {
        if (const auto submit = m_callbacks.onSubmit) {
          submit();
        }
        // Plain Return is consumed even without a submit callback, so it never inserts a line.
        return true;
      }
      // Any other modifier, such as Ctrl, falls through to the editor unchanged.
      if (modifiers == Qt::ShiftModifier || modifiers == Qt::AltModifier) {
        m_editor->insertPlainText(QStringLiteral("\n"));
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void UserInputField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintMaterial(painter, QRectF(rect()), kCornerRadius, Material::ultraThin, palette());
}

void UserInputField::focusRequestChanged() {
  const std::optional<FocusedField> field = m_focusManager->focusedField();
  logger().info("new input focusedField: " + describeFocusedField(field));
  // Only `userInput` takes focus here; other values do not take focus away. Every change is
  // logged.
  if (field == FocusedField::userInput) {
    m_editor->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace penwhisk
