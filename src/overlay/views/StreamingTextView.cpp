/*
 * Shows a growing plain-text answer in a widget that cross-fades every change from the old picture
 * to the new one, with mouse and keyboard selection and a bridge for assistive technologies.
 * `setText` and `append` each call `beginChange` before touching the layout. It captures what is
 * on screen into `m_previous` (or the current blend, if a fade is running) and restarts `m_fade`.
 * Each animation frame goes through `showFrame`, which re-renders the new text into `m_current`.
 * While `m_progress` is below 1, `paintEvent` blends the two pictures; after the fade it paints
 * the layout directly.
 */
#include "overlay/views/StreamingTextView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QTextBoundaryFinder>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace penwhisk {

namespace {

// The standard ease-in-out: the cubic Bézier through (0.42, 0) and (0.58, 1).
QEasingCurve easeInOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // A BezierSpline curve implicitly starts at (0, 0), so this one segment ending at (1, 1) covers
  // the whole animation.
  curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  return curve;
}

/// What assistive technologies read: static, selectable text with the text interface, so a
/// streamed piece is announced as the piece alone.
class StreamingTextAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit StreamingTextAccessible(StreamingTextView* view)
      : QAccessibleWidget(view, QAccessible::StaticText) {}

  // Only the text interface is answered here; every other kind falls back to the widget's, so the
  // object offers both.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) {
      return static_cast<QAccessibleTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Name ? view()->text() : QAccessibleWidget::text(kind);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.selectableText = true;
    return state;
  }

  // The view holds at most one range, at index 0; any other index, or an empty selection, reports
  // 0 to 0.
  void selection(int index, int* start, int* end) const override {
    const bool any = index == 0 && view()->selectionEnd() > view()->selectionStart();
    *start = any ? view()->selectionStart() : 0;
    *end = any ? view()->selectionEnd() : 0;
  }
  int selectionCount() const override {
    return view()->selectionEnd() > view()->selectionStart() ? 1 : 0;
  }
  // Adding replaces the single range rather than adding a second one; removing collapses it to 0
  // to 0.
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int) override { setSelection(0, 0, 0); }
  void setSelection(int, int start, int end) override { select(start, end); }
  // The cursor is the selection's later end, and setting it collapses the selection there.
  int cursorPosition() const override { return view()->selectionEnd(); }
  void setCursorPosition(int position) override { select(position, position); }
  QString text(int start, int end) const override {
    const QString& all = view()->text();
    // Both ends are clamped to the text, and `end` to at least `start`, so a request past the end
    // is shortened or empty: with 5 characters, (3, 9) gives mid(3, 2).
    start = std::clamp(start, 0, static_cast<int>(all.size()));
    end = std::clamp(end, start, static_cast<int>(all.size()));
    return all.mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(view()->text().size()); }
  QRect characterRect(int offset) const override {
    // The layout works in text coordinates; adding the padding and the widget's global top-left
    // gives screen coordinates.
    const QRectF local = view()->textLayout().characterRect(offset);
    const QPoint topLeft = view()->mapToGlobal(QPoint(0, 0));
    return local.toAlignedRect().translated(topLeft + QPoint(padding(), padding()));
  }
  int offsetAtPoint(const QPoint& point) const override {
    // This is the inverse of `characterRect`: screen point to widget, then minus the padding into
    // text coordinates.
    const QPoint local = view()->mapFromGlobal(point) - QPoint(padding(), padding());
    return view()->textLayout().positionAt(local);
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = offset;
    *end = offset;
    return {};
  }

 private:
  StreamingTextView* view() const { return static_cast<StreamingTextView*>(widget()); }
  int padding() const { return view()->padding(); }
  // Each end is clamped to [0, size] on its own, so a reversed pair stays a backward selection.
  void select(int start, int end) {
    const int size = characterCount();
    view()->setSelection(std::clamp(start, 0, size), std::clamp(end, 0, size));
  }
};

// Only this class gets the wrapper; nullptr lets Qt try other factories or its default for
// everything else.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("penwhisk::StreamingTextView") && object != nullptr &&
      object->isWidgetType()) {
    return new StreamingTextAccessible(static_cast<StreamingTextView*>(object));
  }
  return nullptr;
}

}  // namespace

StreamingTextView::StreamingTextView(int padding, int fadeMs, QWidget* parent)
    : QWidget(parent), m_padding(padding), m_fade(new QVariantAnimation(this)) {
  // A function-local static installs the process-wide factory exactly once, in whichever view is
  // constructed first.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(&accessibleFactory);
    return true;
  }();
  static_cast<void>(factoryInstalled);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Height-for-width makes layouts ask `heightForWidth`, because wrapped text grows taller as it
  // narrows.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
  setForegroundRole(QPalette::WindowText);
  m_layout.setFont(font());

  m_fade->setDuration(fadeMs);
  m_fade->setStartValue(0.0);
  m_fade->setEndValue(1.0);
  m_fade->setEasingCurve(easeInOut());
  connect(m_fade, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { showFrame(value.toDouble()); });
  // Progress 1 switches `paintEvent` to direct painting, and clearing the replaced text makes
  // `previousText` empty.
  connect(m_fade, &QAbstractAnimation::finished, this, [this] {
    m_progress = 1.0;
    m_replacedText.clear();
    update();
  });
}

void StreamingTextView::setText(const QString& text) {
  // This must come before the layout changes, so the captured picture still shows the old text.
  beginChange();
  m_replacedText = m_layout.text();
  m_replaced = true;
  // Positions into the old text mean nothing in the new one, so the selection collapses to 0.
  m_anchor = m_position = 0;
  m_layout.setText(text);
  updateGeometry();
  if (QAccessible::isActive()) {
    QAccessibleTextUpdateEvent event(this, 0, m_replacedText, text);
    QAccessible::updateAccessibility(&event);
  }
}

void StreamingTextView::append(QStringView piece) {
  // An empty piece returns before `beginChange`, so it neither restarts the fade nor sends an
  // event.
  if (piece.isEmpty()) {
    return;
  }
  beginChange();
  m_replacedText.clear();
  m_replaced = false;
  // Only the old length is kept: the old text is the new text's prefix of that length.
  m_previousLength = m_layout.text().size();
  m_layout.append(piece);
  updateGeometry();
  if (QAccessible::isActive()) {
    QAccessibleTextInsertEvent event(this, static_cast<int>(m_previousLength), piece.toString());
    QAccessible::updateAccessibility(&event);
  }
}

// With "hel" plus "lo" appended, `m_previousLength` is 3, and this returns "hel" until the fade
// ends.
QString StreamingTextView::previousText() const {
  if (m_progress >= 1.0) {
    return {};
  }
  return m_replaced ? m_replacedText : m_layout.text().left(m_previousLength);
}

int StreamingTextView::heightForWidth(int width) const {
  // Example: width 300 with padding 8 gives a text width of 284. A height of 41.2 then gives 42 +
  // 16 = 58.
  const double textWidth = std::max(0, width - 2 * m_padding);
  double height = m_layout.height();
  // The live layout's height is reused when the width matches; any other width lays out the whole
  // text on a temporary copy.
  if (textWidth != m_layout.width()) {
    StreamingTextLayout measured;
    measured.setFont(font());
    measured.setWidth(textWidth);
    measured.setText(m_layout.text());
    height = measured.height();
  }
  return static_cast<int>(std::ceil(height)) + 2 * m_padding;
}

QSize StreamingTextView::sizeHint() const {
  // Never narrower than both paddings, so the text width is at least 0.
  const int width = std::max(this->width(), 2 * m_padding);
  return {width, heightForWidth(width)};
}

void StreamingTextView::prepareWidth(int width) {
  m_layout.setWidth(std::max(0, width - 2 * m_padding));
}

QString StreamingTextView::selectedText() const {
  return m_layout.text().mid(selectionStart(), selectionEnd() - selectionStart());
}

void StreamingTextView::selectAll() {
  setSelection(0, static_cast<int>(m_layout.text().size()));
}

void StreamingTextView::copy() const {
  if (selectionEnd() > selectionStart()) {
    QGuiApplication::clipboard()->setText(selectedText());
  }
}

void StreamingTextView::setSelection(int anchor, int position) {
  // An unchanged pair returns early, with no repaint and no accessibility event.
  if (anchor == m_anchor && position == m_position) {
    return;
  }
  m_anchor = anchor;
  m_position = position;
  // During a fade, the new-text picture is re-rendered at once, so the selection shows in this
  // frame rather than at the next animation tick.
  if (m_progress < 1.0) {
    renderCurrent();
  }
  update();
  if (QAccessible::isActive()) {
    QAccessibleTextSelectionEvent event(this, selectionStart(), selectionEnd());
    QAccessible::updateAccessibility(&event);
  }
}

QRect StreamingTextView::visibleArea() const {
  return visibleRegion().boundingRect();
}

int StreamingTextView::positionAt(QPointF point, bool onCharacter) const {
  return m_layout.positionAt(point - QPointF(m_padding, m_padding), onCharacter);
}

void StreamingTextView::paintText(QPainter& painter, const QRect& area) const {
  painter.setPen(palette().color(foregroundRole()));
  // The area is moved into text coordinates so the layout can skip lines outside it.
  const QRectF clip = QRectF(area).translated(-m_padding, -m_padding);
  m_layout.draw(painter, QPointF(m_padding, m_padding), clip, selectionStart(), selectionEnd(),
                palette());
}

void StreamingTextView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // After the fade, only the dirty rectangle is painted. During the fade, the whole visible area
  // is blended, because both pictures cover it.
  if (m_progress >= 1.0) {
    paintText(painter, event->rect());
    return;
  }
  const QRect area = visibleArea();
  if (area.isEmpty()) {
    return;
  }
  blend(area);
  painter.drawImage(area.topLeft(), m_blend);
}

void StreamingTextView::resizeEvent(QResizeEvent* event) {
  // The text is laid out at the new width before the base handler, so the next paint uses it.
  prepareWidth(width());
  QWidget::resizeEvent(event);
}

void StreamingTextView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    m_layout.setFont(font());
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

void StreamingTextView::mousePressEvent(QMouseEvent* event) {
  // Other buttons are ignored so the event can reach the parent.
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const int position = positionAt(event->position());
  m_selecting = true;
  // Shift-click extends from the existing anchor; a plain click collapses the selection at the
  // click.
  setSelection((event->modifiers() & Qt::ShiftModifier) != 0 ? m_anchor : position, position);
}

void StreamingTextView::mouseMoveEvent(QMouseEvent* event) {
  if (m_selecting) {
    setSelection(m_anchor, positionAt(event->position()));
  }
}

void StreamingTextView::mouseReleaseEvent(QMouseEvent* event) {
  // Only the left button's release ends a drag begun by a press or a double-click.
  if (event->button() != Qt::LeftButton || !m_selecting) {
    return;
  }
  m_selecting = false;
  // X11's primary selection: what is selected can be pasted with the middle button.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard->supportsSelection() && selectionEnd() > selectionStart()) {
    clipboard->setText(selectedText(), QClipboard::Selection);
  }
}

void StreamingTextView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    return;
  }
  // The word (or the run of spaces or the mark) under the pointer.
  const QString& all = m_layout.text();
  // `onCharacter` picks the character under the pointer rather than the nearest gap between
  // characters.
  const int at = positionAt(event->position(), true);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, all);
  words.setPosition(at);
  // In "hello world", a double-click on 'r' (index 8) is not at a boundary, so start is 6. End is
  // the next boundary, 11, which selects "world".
  const qsizetype start = words.isAtBoundary() ? at : words.toPreviousBoundary();
  words.setPosition(at);
  const qsizetype end = words.toNextBoundary();
  m_selecting = true;
  // A boundary search finding none returns -1, so start falls back to 0 and end to the end of the
  // text.
  setSelection(static_cast<int>(std::max<qsizetype>(0, start)),
               static_cast<int>(end < 0 ? all.size() : end));
}

void StreamingTextView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else {
    // Other keys go to the base class so they can reach the parent.
    QWidget::keyPressEvent(event);
  }
}

void StreamingTextView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copyAction = menu.addAction(tr("&Copy"), this, &StreamingTextView::copy);
  copyAction->setEnabled(selectionEnd() > selectionStart());
  menu.addSeparator();
  menu.addAction(tr("Select All"), this, &StreamingTextView::selectAll);
  menu.exec(event->globalPos());
}

void StreamingTextView::beginChange() {
  // A hidden view keeps no picture: progress is set to 1, so the next paint draws the text
  // directly.
  if (!isVisible()) {
    // Nobody sees it: no picture to keep, nothing to animate.
    m_fade->stop();
    m_progress = 1.0;
    update();
    return;
  }
  const QRect area = visibleArea();
  if (m_progress < 1.0) {
    blend(area);
    // Swapping rather than copying lets the old `m_previous` storage become the next blend buffer,
    // so nothing is allocated.
    std::swap(m_previous, m_blend);
  } else {
    renderInto(m_previous, area);
  }
  // The origin is recorded so the picture stays fixed in widget coordinates when the visible area
  // moves.
  m_previousOrigin = area.topLeft();
  {
    // Restarting reports the first frame only if the value moved; show it exactly once.
    const QSignalBlocker quiet(m_fade);
    m_fade->stop();
    m_fade->start();
  }
  // At 0 the blend shows only `m_previous`, so the stale `m_current` adds nothing.
  showFrame(0.0);
}

void StreamingTextView::showFrame(double progress) {
  m_progress = progress;
  // At 0 the new text adds nothing: a burst of changes within one frame costs one blend each.
  if (m_progress > 0.0 && m_progress < 1.0) {
    renderCurrent();
  }
  update();
}

// A transparent picture of `size` points at the view's pixel ratio, reallocated only when the
// size or the ratio changed.
void StreamingTextView::prepare(QImage& image, QSize size) const {
  // Example: 101 by 40 points at ratio 1.5 gives 152 by 60 pixels, since 151.5 rounds up.
  const qreal ratio = devicePixelRatioF();
  const QSize pixels(static_cast<int>(std::ceil(size.width() * ratio)),
                     static_cast<int>(std::ceil(size.height() * ratio)));
  if (image.size() != pixels || image.devicePixelRatio() != ratio) {
    image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
  }
  // The image is cleared on every use, because both rendering and blending draw with alpha onto
  // it.
  image.fill(Qt::transparent);
}

// The text as it paints itself, restricted to `area`.
void StreamingTextView::renderInto(QImage& image, const QRect& area) const {
  // An empty area leaves a null image, which `blend` checks with `isNull` and skips.
  if (area.isEmpty()) {
    image = QImage();
    return;
  }
  prepare(image, area.size());
  QPainter painter(&image);
  // The translation maps the area's top-left in widget coordinates to the image's origin.
  painter.translate(-area.topLeft());
  paintText(painter, area);
}

void StreamingTextView::renderCurrent() {
  const QRect area = visibleArea();
  m_currentOrigin = area.topLeft();
  renderInto(m_current, area);
}

// old x (1 - t) + new x t, pixel by pixel, so what both show stays as it was. Qt's additive mode
// saturates before it applies the painter's opacity, so the new text is weakened first.
void StreamingTextView::blend(const QRect& area) {
  if (area.isEmpty()) {
    m_blend = QImage();
    return;
  }
  prepare(m_blend, area.size());
  prepare(m_fadedIn, area.size());
  if (!m_current.isNull()) {
    QPainter fadedIn(&m_fadedIn);
    fadedIn.setOpacity(m_progress);
    // The offset between the two origins places the new picture where it was rendered, if the area
    // has moved since.
    fadedIn.drawImage(m_currentOrigin - area.topLeft(), m_current);
  }
  QPainter painter(&m_blend);
  if (!m_previous.isNull()) {
    // At t = 0.25, a pixel in both pictures adds up as 0.75 + 0.25 = 1 and stays solid, while a
    // pixel in the new picture only shows at 0.25.
    painter.setOpacity(1.0 - m_progress);
    painter.drawImage(m_previousOrigin - area.topLeft(), m_previous);
  }
  // The new picture already carries its weakening, so it is added at full opacity.
  painter.setOpacity(1.0);
  painter.setCompositionMode(QPainter::CompositionMode_Plus);
  painter.drawImage(QPoint(), m_fadedIn);
}

}  // namespace penwhisk
