#pragma once

#include <QPointF>
#include <QRect>
#include <mutex>
#include <vector>

#include "platform/Geometry.h"

class QObject;

namespace penwhisk {

/// X's pixels and Qt's device-independent points, both with the origin at the top left. With Qt
/// scaling (QT_SCALE_FACTOR, or an Xft.dpi above 96) Qt places windows and reports its screens in
/// points, while the X server, XInput and AT-SPI speak pixels. The core works in points, so the
/// adapters that read or write pixels convert here, once.
///
/// Safe to use from any thread; the screens are read on the GUI thread.
class DisplayScale final {
 public:
  /// One screen: its rectangle in pixels and how many pixels make one point on it. Qt keeps a
  /// screen's top-left corner at the same coordinates in both units.
  struct Screen {
    QRect pixels;
    double ratio = 1.0;
  };

  explicit DisplayScale(std::vector<Screen> screens = {});
  DisplayScale(const DisplayScale&) = delete;
  DisplayScale& operator=(const DisplayScale&) = delete;

  /// The screens of the running Qt application (GUI thread).
  static std::vector<Screen> qtScreens();
  /// Reads Qt's screens now and again whenever one is added, removed, moved or rescaled, for as
  /// long as `context` lives (GUI thread; `context` must not outlive this object).
  void followQtScreens(QObject* context);
  void setScreens(std::vector<Screen> screens);

  /// A point in pixels as points, on the screen that holds it (else the first); unchanged
  /// without screens.
  Point toPoints(Point pixels) const;
  /// A rectangle in pixels as points, scaled by the screen that holds its top-left corner.
  Rect toPoints(const Rect& pixels) const;
  /// A point in points as pixels, on the screen that holds it (else the first).
  Point toPixels(Point points) const;

 private:
  mutable std::mutex m_mutex;
  std::vector<Screen> m_screens;
};

}  // namespace penwhisk
