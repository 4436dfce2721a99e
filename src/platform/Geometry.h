#pragma once

#include <charconv>
#include <string>
#include <system_error>

namespace penwhisk {

/// A point in screen coordinates. Points handed on by the core are bottom-left (y grows
/// upward, origin at the bottom-left of the first screen).
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

/// A rectangle given by its origin (the corner with the smallest coordinates) and its size.
struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }

  /// Left and bottom edges inclusive, right and top edges exclusive.
  bool contains(const Point& p) const {
    return p.x >= origin.x && p.x < maxX() && p.y >= origin.y && p.y < maxY();
  }
  /// The rectangle grown by `dx` left and right and `dy` below and above.
  Rect insetBy(double dx, double dy) const {
    return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
  }

  bool operator==(const Rect&) const = default;
};

/// A coordinate as log lines write it: "100.0", "12.5".
inline std::string describe(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find_first_of(".en") == std::string::npos) {
    text += ".0";
  }
  return text;
}
/// "(x, y)".
inline std::string describe(const Point& p) {
  return "(" + describe(p.x) + ", " + describe(p.y) + ")";
}
/// "(x, y, width, height)".
inline std::string describe(const Rect& r) {
  return "(" + describe(r.x()) + ", " + describe(r.y()) + ", " + describe(r.width()) + ", " +
         describe(r.height()) + ")";
}

}  // namespace penwhisk
