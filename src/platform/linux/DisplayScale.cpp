/*
 * Converts between X pixels and Qt points for each screen. The screen list is a snapshot of Qt's
 * screens with the primary one first, each converted to pixels around its top-left corner. It is
 * replaced under the mutex whenever Qt reports a change. Each conversion picks the screen that
 * holds the point in the source unit, or the first screen when none does, and scales the offset
 * from that screen's corner by its ratio.
 */
#include "platform/linux/DisplayScale.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <algorithm>

namespace penwhisk {

namespace {

using Screen = DisplayScale::Screen;

QRectF inPoints(const Screen& screen) {
  // A screen of 3840x2160 pixels at ratio 2 covers 1920x1080 points from the same corner.
  return QRectF(screen.pixels.topLeft(), QSizeF(screen.pixels.size()) / screen.ratio);
}

// The screen whose area (in pixels or in points) holds `point`, else the first; null without
// screens.
const Screen* holder(const std::vector<Screen>& screens, Point point, bool inPixels) {
  if (screens.empty()) {
    return nullptr;
  }
  const QPointF p(point.x, point.y);
  const auto found = std::find_if(screens.begin(), screens.end(), [&](const Screen& screen) {
    return inPixels ? QRectF(screen.pixels).contains(p) : inPoints(screen).contains(p);
  });
  return found != screens.end() ? &*found : &screens.front();
}

}  // namespace

DisplayScale::DisplayScale(std::vector<Screen> screens) : m_screens(std::move(screens)) {}

std::vector<Screen> DisplayScale::qtScreens() {
  std::vector<Screen> screens;
  const QScreen* primary = QGuiApplication::primaryScreen();
  QList<QScreen*> all = QGuiApplication::screens();
  // The primary screen is moved to the front while the others keep their order, so the "first
  // screen" fallback is the primary.
  std::stable_partition(all.begin(), all.end(), [primary](QScreen* s) { return s == primary; });
  for (const QScreen* screen : all) {
    // A ratio that is not positive is treated as 1, which keeps the divisions in the conversions
    // valid.
    const double ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    const QRect points = screen->geometry();
    screens.push_back({QRect(points.topLeft(), (QSizeF(points.size()) * ratio).toSize()), ratio});
  }
  return screens;
}

void DisplayScale::followQtScreens(QObject* context) {
  const auto refresh = [this] { setScreens(qtScreens()); };
  const auto watch = [context, refresh](QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, context, refresh);
    QObject::connect(screen, &QScreen::physicalDotsPerInchChanged, context, refresh);
    QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, context, refresh);
  };
  for (QScreen* screen : QGuiApplication::screens()) {
    watch(screen);
  }
  QObject::connect(qGuiApp, &QGuiApplication::screenAdded, context,
                   [watch, refresh](QScreen* screen) {
                     watch(screen);
                     refresh();
                   });
  QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, context, refresh);
  QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, context, refresh);
  // This first read fills the screens before any signal arrives.
  refresh();
}

void DisplayScale::setScreens(std::vector<Screen> screens) {
  const std::lock_guard lock(m_mutex);
  m_screens = std::move(screens);
}

Point DisplayScale::toPoints(Point pixels) const {
  const std::lock_guard lock(m_mutex);
  const Screen* screen = holder(m_screens, pixels, true);
  if (screen == nullptr) {
    return pixels;
  }
  const QPoint origin = screen->pixels.topLeft();
  // With the screen corner at (1920,0) and ratio 2, the pixel (2920,100) becomes the point
  // (2420,50).
  return {origin.x() + (pixels.x - origin.x()) / screen->ratio,
          origin.y() + (pixels.y - origin.y()) / screen->ratio};
}

Rect DisplayScale::toPoints(const Rect& pixels) const {
  // The lock is released before calling toPoints(Point), which locks the same non-recursive mutex
  // again; holding it across that call would deadlock.
  double ratio = 1.0;
  {
    const std::lock_guard lock(m_mutex);
    if (const Screen* screen = holder(m_screens, pixels.origin, true)) {
      ratio = screen->ratio;
    }
  }
  const Point origin = toPoints(pixels.origin);
  // The size is scaled by the ratio of the screen holding the corner, even when the rectangle
  // spans several screens.
  return Rect(origin.x, origin.y, pixels.width() / ratio, pixels.height() / ratio);
}

Point DisplayScale::toPixels(Point points) const {
  const std::lock_guard lock(m_mutex);
  const Screen* screen = holder(m_screens, points, false);
  if (screen == nullptr) {
    return points;
  }
  const QPoint origin = screen->pixels.topLeft();
  // This is the inverse of toPoints. The point (2420,50) on a screen at (1920,0) with ratio 2
  // becomes (2920,100).
  return {origin.x() + (points.x - origin.x()) * screen->ratio,
          origin.y() + (points.y - origin.y()) * screen->ratio};
}

}  // namespace penwhisk
