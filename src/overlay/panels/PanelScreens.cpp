#include "overlay/panels/PanelScreens.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace penwhisk {

namespace {

Rect flipped(const QRect& rect, double flipHeight) {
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

std::optional<Point> clampOriginWithinScreen(Point proposed, Size size,
                                             const std::vector<ScreenInfo>& screens) {
  if (screens.empty()) {
    return std::nullopt;
  }
  const Point topLeft{proposed.x, proposed.y + size.height};
  const auto holder = std::find_if(screens.begin(), screens.end(), [&](const ScreenInfo& screen) {
    return screen.frame.contains(topLeft);
  });
  const Rect& v = (holder != screens.end() ? *holder : screens.front()).visibleFrame;
  // The upper bound is maxY itself, not maxY minus the height: a panel may reach above the
  // visible frame by its height, while its right edge always stays inside.
  return Point{std::max(v.x(), std::min(proposed.x, v.maxX() - size.width)),
               std::max(v.y(), std::min(proposed.y, v.maxY()))};
}

}  // namespace penwhisk
