#include "overlay/panels/AnimatedPanel.h"

#include <QBitmap>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/Logger.h"
#include "overlay/panels/ElasticEasing.h"
#include "platform/PlatformServices.h"
#include "platform/Screens.h"

namespace penwhisk {

double monotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// A shape is recomputed at most this often while the panel animates.
constexpr int kShapeDelayMs = 50;
// A choice made in code wins; otherwise the last answer of the platform's screens.
std::optional<bool> g_shapeChoice;
bool g_shapeToContent = false;

// One round trip to the X server: cheap enough for each show, and it notices a compositing
// manager that started or stopped since.
void askPlatformForShape() {
  if (g_shapeChoice) {
    return;
  }
  const Screens* screens = platformServices().screens;
  g_shapeToContent = screens != nullptr && !screens->hasCompositingManager();
}

Size atLeastOnePoint(Size size) {
  return {std::max(1.0, size.width), std::max(1.0, size.height)};
}

}  // namespace

// A panel that never takes the focus needs nothing from the window manager: override-redirect,
// the X server maps it at once instead of after the manager's map round trip (about one frame),
// and windows the manager raises later stay below it (openbox stacks its windows under every
// override-redirect one; the panel is raised again on each show). Stays-on-top still counts
// where the hint is ignored (Wayland).
AnimatedPanel::AnimatedPanel(QWidget* parent)
    : AnimatedPanel(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                        Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint,
                    true, parent) {}

AnimatedPanel::AnimatedPanel(Qt::WindowFlags flags, bool showWithoutActivating, QWidget* parent)
    : QWidget(parent, flags), m_clock(&monotonicSeconds), m_screens(&currentQtScreens) {
  setAttribute(Qt::WA_ShowWithoutActivating, showWithoutActivating);
  // The views paint their own rounded, translucent backgrounds; the rest stays see-through.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
  m_shapeTimer = new QTimer(this);
  m_shapeTimer->setSingleShot(true);
  m_shapeTimer->setInterval(kShapeDelayMs);
  connect(m_shapeTimer, &QTimer::timeout, this, &AnimatedPanel::updateShape);
  applyGeometry();
}

AnimatedPanel::~AnimatedPanel() {
  if (m_hostingView) {
    m_hostingView->removeEventFilter(this);
  }
  stopAnimation();
}

void AnimatedPanel::setHostingView(QWidget* view) {
  if (m_hostingView == view) {
    return;
  }
  if (m_hostingView) {
    m_hostingView->removeEventFilter(this);
    m_hostingView->hide();
    m_hostingView->deleteLater();
  }
  m_hostingView = view;
  m_lastHostedSize.reset();
  if (view == nullptr) {
    return;
  }
  view->setParent(this);
  view->installEventFilter(this);
  m_lastHostedSize = fittingSize();
  resizeEvent(nullptr);
  view->show();
}

Size AnimatedPanel::fittingSize() const {
  if (!m_hostingView) {
    return {1, 1};
  }
  // A view with a layout knows its preferred size; one without falls back on its fixed size.
  QSize hint = m_hostingView->sizeHint();
  if (!hint.isValid()) {
    hint = m_hostingView->minimumSize();
  }
  hint = hint.expandedTo(m_hostingView->minimumSize()).boundedTo(m_hostingView->maximumSize());
  if (m_hostingView->hasHeightForWidth()) {
    hint.setHeight(m_hostingView->heightForWidth(hint.width()));
  }
  Size size{static_cast<double>(hint.width()), static_cast<double>(hint.height())};
  if (const std::optional<double> tallest = maximumHeight()) {
    size.height = std::min(size.height, std::floor(*tallest));
  }
  return atLeastOnePoint(size);
}

std::optional<Rect> AnimatedPanel::visibleFrame() const {
  const std::vector<ScreenInfo> screens = m_screens ? m_screens() : std::vector<ScreenInfo>{};
  const Point point =
      m_anchor ? m_anchor->point : Point{m_frame.x(), m_frame.y() + m_frame.height()};
  const ScreenInfo* screen = screenHolding(point, screens);
  return screen != nullptr ? std::optional(screen->visibleFrame) : std::nullopt;
}

std::optional<double> AnimatedPanel::maximumHeight() const {
  const std::optional<Rect> visible = visibleFrame();
  return visible ? std::optional(visible->height()) : std::nullopt;
}

void AnimatedPanel::setFrame(const Rect& frame) {
  const Size size = atLeastOnePoint(frame.size);
  m_frame = Rect(frame.x(), frame.y(), size.width, size.height);
  applyGeometry();
}

void AnimatedPanel::setContentSize(Size size) {
  setFrame(Rect(m_frame.x(), m_frame.y(), size.width, size.height));
}

void AnimatedPanel::setFrameOrigin(Point origin) {
  setFrame(Rect(origin.x, origin.y, m_frame.width(), m_frame.height()));
}

void AnimatedPanel::startResizeAnimation(Size target) {
  const std::optional<Rect> visible = visibleFrame();
  if (visible) {
    target.height = std::min(target.height, visible->height());
    if (m_anchor) {
      // The side is chosen for the size the panel is heading to, so the elastic overshoot on the
      // way does not swap it back and forth.
      m_anchor->side = sideOfAnchor(m_anchor->point, target.height, *visible);
    }
  }
  m_targetSize = target;
  m_animationStartTime = m_clock();
  if (m_displayLink == nullptr) {
    m_displayLink = new QTimer(this);
    m_displayLink->setObjectName(QStringLiteral("displayLink"));
    m_displayLink->setTimerType(Qt::PreciseTimer);
    m_displayLink->setInterval(frameIntervalMs());
    connect(m_displayLink, &QTimer::timeout, this, &AnimatedPanel::updateFrame);
    m_displayLink->start();
  }
}

void AnimatedPanel::updateFrame() {
  if (!m_targetSize || !m_animationStartTime) {
    logger().info("updateFrame called, but targetSize or startTime is nil");
    return;
  }
  const double t = std::min(1.0, (m_clock() - *m_animationStartTime) / kAnimationDuration);
  const double e = elasticEaseOut(t);
  // Each step moves the fraction e of the distance still left, read from the current frame.
  const Size current = m_frame.size;
  const Size next{current.width + e * (m_targetSize->width - current.width),
                  current.height + e * (m_targetSize->height - current.height)};
  // A late first step (t near 0.1, e near 1.25) can overshoot a shrinking panel past zero;
  // a window cannot have a size below one point, nor be taller than its screen.
  Size clamped = atLeastOnePoint(next);
  if (const std::optional<double> tallest = maximumHeight()) {
    clamped.height = std::min(clamped.height, std::max(1.0, *tallest));
  }
  setFrame(Rect(m_frame.x(), m_frame.y(), clamped.width, clamped.height));
  if (m_anchor) {
    followAnchor();
  } else {
    setFrameOriginWithinScreen(m_frame.origin);
  }
  if (t >= 1.0) {
    stopAnimation();
  }
}

Point AnimatedPanel::setFrameOriginWithinScreen(Point proposed) {
  m_anchor.reset();
  const std::optional<Point> origin = clampOriginWithinScreen(
      proposed, m_frame.size, m_screens ? m_screens() : std::vector<ScreenInfo>{});
  if (!origin) {
    const Point topLeft{proposed.x, proposed.y + m_frame.height()};
    logger().info("No screen found for top-left point " + describe(topLeft) +
                  ", returning original origin: " + describe(proposed));
    return proposed;
  }
  setFrameOrigin(*origin);
  return *origin;
}

Point AnimatedPanel::placeAtAnchor(Point anchor, double offsetX) {
  const std::vector<ScreenInfo> screens = m_screens ? m_screens() : std::vector<ScreenInfo>{};
  const ScreenInfo* screen = screenHolding(anchor, screens);
  if (screen == nullptr) {
    // Where the panel would have gone; it stays where it is.
    return setFrameOriginWithinScreen({anchor.x + offsetX, anchor.y - m_frame.height()});
  }
  const Rect& visible = screen->visibleFrame;
  if (m_frame.height() > visible.height()) {
    setContentSize({m_frame.width(), visible.height()});
  }
  const double height =
      m_targetSize ? std::min(m_targetSize->height, visible.height()) : m_frame.height();
  m_anchor = Anchor{anchor, offsetX, sideOfAnchor(anchor, height, visible)};
  followAnchor();
  return m_frame.origin;
}

std::optional<AnchorSide> AnimatedPanel::anchorSide() const {
  return m_anchor ? std::optional(m_anchor->side) : std::nullopt;
}

void AnimatedPanel::followAnchor() {
  const std::optional<Rect> visible = visibleFrame();
  if (!m_anchor || !visible) {
    return;
  }
  setFrameOrigin(
      originAtAnchor(m_anchor->point, m_anchor->offsetX, m_anchor->side, m_frame.size, *visible));
}

void AnimatedPanel::hostedViewSizeChanged(Size size) {
  startResizeAnimation(size);
}

int displayFrameIntervalMs(const QScreen* screen) {
  const double rate = screen != nullptr ? screen->refreshRate() : 60.0;
  return std::max(1, static_cast<int>(std::lround(1000.0 / (rate > 1.0 ? rate : 60.0))));
}

int AnimatedPanel::frameIntervalMs() const {
  return displayFrameIntervalMs(screen());
}

void AnimatedPanel::orderFront() {
  askPlatformForShape();
  show();
  raise();
  updateShape();
}

void AnimatedPanel::makeKeyAndOrderFront() {
  orderFront();
  if (canBecomeKeyWindow()) {
    activateWindow();
  }
}

void AnimatedPanel::orderOut() {
  hide();
}

void AnimatedPanel::setClock(PanelClock clock) {
  m_clock = std::move(clock);
}

void AnimatedPanel::setScreenSource(ScreenSource source) {
  m_screens = std::move(source);
  applyGeometry();
}

bool AnimatedPanel::event(QEvent* event) {
  // A hosted view without a layout of its own announces a new size hint to its parent.
  if (event->type() == QEvent::LayoutRequest) {
    checkHostedSize();
  }
  return QWidget::event(event);
}

bool AnimatedPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_hostingView && event->type() == QEvent::LayoutRequest) {
    // Let the view's own layout settle first, then read its new preferred size.
    QTimer::singleShot(0, this, &AnimatedPanel::checkHostedSize);
  }
  return QWidget::eventFilter(watched, event);
}

void AnimatedPanel::resizeEvent(QResizeEvent* event) {
  if (m_hostingView) {
    // The view keeps its own preferred size, centred in the panel (clipped while the panel is
    // smaller during an animation).
    const Size fitting = fittingSize();
    const QSize size(static_cast<int>(std::lround(fitting.width)),
                     static_cast<int>(std::lround(fitting.height)));
    m_hostingView->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2,
                               size.width(), size.height());
  }
  scheduleShapeUpdate();
  if (event != nullptr) {
    QWidget::resizeEvent(event);
  }
}

void AnimatedPanel::setShapeToContent(std::optional<bool> shaped) {
  g_shapeChoice = shaped;
  g_shapeToContent = shaped.value_or(false);
  askPlatformForShape();
}

bool AnimatedPanel::shapeToContent() {
  return g_shapeToContent;
}

void AnimatedPanel::scheduleShapeUpdate() {
  if (g_shapeToContent && !m_shapeTimer->isActive()) {
    m_shapeTimer->start();
  }
}

void AnimatedPanel::updateShape() {
  if (!g_shapeToContent || !m_hostingView) {
    if (!mask().isEmpty()) {
      clearMask();
    }
    return;
  }
  // Pixels at least half opaque belong to the panel; the rest is cut away.
  const QImage picture = m_hostingView->grab().toImage();
  const QBitmap opaque = QBitmap::fromImage(picture.createAlphaMask(Qt::ThresholdAlphaDither));
  QRegion shape(opaque);
  shape.translate(m_hostingView->pos());
  shape &= rect();
  // An empty mask would mean "no mask": keep one point so the panel stays as cut as its view.
  setMask(shape.isEmpty() ? QRegion(0, 0, 1, 1) : shape);
}

void AnimatedPanel::applyGeometry() {
  // The first screen's height flips bottom-left coordinates into Qt's top-left ones.
  const std::vector<ScreenInfo> screens = m_screens ? m_screens() : std::vector<ScreenInfo>{};
  const double flipHeight = screens.empty() ? 0.0 : screens.front().frame.height();
  setGeometry(toTopLeft(m_frame, flipHeight));
}

void AnimatedPanel::stopAnimation() {
  if (m_displayLink != nullptr) {
    m_displayLink->stop();
    m_displayLink->deleteLater();
    m_displayLink = nullptr;
  }
  m_targetSize.reset();
  m_animationStartTime.reset();
  scheduleShapeUpdate();
}

void AnimatedPanel::checkHostedSize() {
  if (!m_hostingView) {
    return;
  }
  const Size size = fittingSize();
  if (m_lastHostedSize && *m_lastHostedSize == size) {
    resizeEvent(nullptr);
    return;
  }
  m_lastHostedSize = size;
  resizeEvent(nullptr);
  hostedViewSizeChanged(size);
}

}  // namespace penwhisk
