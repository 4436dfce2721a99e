/*
 * Places panels in bottom-left screen coordinates: it flips Qt's screens into them, finds the
 * screen holding a point, picks the side of an anchor a panel hangs on and keeps an origin inside
 * a visible frame. For a round trip, toTopLeft must be given the same flip height that
 * currentQtScreens used, which is the primary screen's height.
 */
#include "overlay/panels/PanelScreens.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace penwhisk {

namespace {

Rect flipped(const QRect& rect, double flipHeight) {
  // Qt's top edge y becomes the bottom edge flipHeight - y - height: with flipHeight 1080, y 0 and
  // height 25 this gives 1055.
  return Rect(rect.x(), flipHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

}  // namespace

QRect toTopLeft(const Rect& rect, double flipHeight) {
  const auto round = [](double v) { return static_cast<int>(std::lround(v)); };
  return QRect(round(rect.x()), round(flipHeight - rect.y() - rect.height()), round(rect.width()),
               round(rect.height()));
}

std::vector<ScreenInfo> currentQtScreens() {
  QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) {
    return {};
  }
  const auto primary = std::find(screens.begin(), screens.end(), QGuiApplication::primaryScreen());
  if (primary != screens.end()) {
    // Rotating [begin, primary + 1) puts the primary first and keeps the order of the screens that
    // were before it.
    std::rotate(screens.begin(), primary, primary + 1);
  }
  const double flipHeight = screens.first()->geometry().height();
  std::vector<ScreenInfo> result;
  for (const QScreen* screen : screens) {
    result.push_back({flipped(screen->geometry(), flipHeight),
                      flipped(screen->availableGeometry(), flipHeight)});
  }
  return result;
}

const ScreenInfo* screenHolding(Point point, const std::vector<ScreenInfo>& screens) {
  if (screens.empty()) {
    return nullptr;
  }
  const auto holder = std::find_if(screens.begin(), screens.end(), [&](const ScreenInfo& screen) {
    return screen.frame.contains(point);
  });
  return holder != screens.end() ? &*holder : &screens.front();
}

namespace {

// Inside `v`; when the panel is larger, its top-left corner stays inside.
Point keptInside(Point origin, Size size, const Rect& v) {
  // When the panel is larger than v, the x clamp ends on v's left edge and the y clamp puts the
  // panel's top at v's top.
  return Point{std::max(v.x(), std::min(origin.x, v.maxX() - size.width)),
               std::min(std::max(origin.y, v.y()), v.maxY() - size.height)};
}

}  // namespace

std::optional<Point> clampOriginWithinScreen(Point proposed, Size size,
                                             const std::vector<ScreenInfo>& screens) {
  // The origin plus the height is the panel's top-left corner, and that corner picks the screen.
  const ScreenInfo* screen = screenHolding({proposed.x, proposed.y + size.height}, screens);
  if (screen == nullptr) {
    return std::nullopt;
  }
  return keptInside(proposed, size, screen->visibleFrame);
}

AnchorSide sideOfAnchor(Point anchor, double height, const Rect& visibleFrame) {
  const double roomBelow = anchor.y - visibleFrame.y();
  const double roomAbove = visibleFrame.maxY() - anchor.y;
  if (height <= roomBelow) {
    return AnchorSide::below;
  }
  if (height <= roomAbove) {
    return AnchorSide::above;
  }
  // When the panel fits on neither side, the roomier side wins: an anchor at 300 in a frame from 0
  // to 1000 with height 900 goes above, since 700 beats 300.
  return roomAbove > roomBelow ? AnchorSide::above : AnchorSide::below;
}

Point originAtAnchor(Point anchor, double offsetX, AnchorSide side, Size size,
                     const Rect& visibleFrame) {
  const double y = side == AnchorSide::below ? anchor.y - size.height : anchor.y;
  return keptInside({anchor.x + offsetX, y}, size, visibleFrame);
}

}  // namespace penwhisk
