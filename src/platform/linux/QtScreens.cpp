#include "platform/linux/QtScreens.h"

#include <QGuiApplication>
#include <QScreen>

namespace penwhisk {

Rect QtScreens::toBottomLeft(const QRect& topLeft, int primaryHeight) {
  return Rect(topLeft.x(), primaryHeight - topLeft.y() - topLeft.height(), topLeft.width(),
              topLeft.height());
}

std::vector<ScreenInfo> QtScreens::screens() const {
  std::vector<ScreenInfo> list;
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) {
    return list;
  }
  const int height = primary->geometry().height();
  const auto add = [&](const QScreen* screen) {
    list.push_back({toBottomLeft(screen->geometry(), height),
                    toBottomLeft(screen->availableGeometry(), height)});
  };
  add(primary);
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen != primary) {
      add(screen);
    }
  }
  return list;
}

}  // namespace penwhisk
