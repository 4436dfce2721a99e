#include <gtest/gtest.h>

#include "platform/linux/DisplayScale.h"

namespace penwhisk {
namespace {

using Screen = DisplayScale::Screen;

TEST(DisplayScale, PixelsAndPointsOfEachScreen) {
  // A laptop panel at twice the density, and a plain monitor right of it (Qt keeps each screen's
  // top-left corner in both units, so in points there is a gap between them).
  const DisplayScale mixed({{QRect(0, 0, 2560, 1600), 2.0}, {QRect(2560, 0, 1920, 1080), 1.0}});
  const DisplayScale fractional({{QRect(0, 0, 1920, 1080), 1.5}});
  const DisplayScale none;
  struct Case {
    const char* what;
    const DisplayScale& scale;
    Point pixels;
    Point points;
  };
  const Case cases[] = {
      {"doubled screen", mixed, {1000, 800}, {500, 400}},
      {"plain screen beside it", mixed, {3000, 500}, {3000, 500}},
      {"fractional scale", fractional, {300, 150}, {200, 100}},
      {"no screens: a point is a pixel", none, {300, 150}, {300, 150}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.scale.toPoints(c.pixels), c.points) << c.what;
    EXPECT_EQ(c.scale.toPixels(c.points), c.pixels) << c.what;
  }
  // A rectangle takes the scale of the screen that holds its top-left corner.
  EXPECT_EQ(mixed.toPoints(Rect(1000, 800, 200, 40)), Rect(500, 400, 100, 20));
  EXPECT_EQ(mixed.toPoints(Rect(3000, 500, 200, 40)), Rect(3000, 500, 200, 40));
  // Off every screen, the first screen's scale holds.
  EXPECT_EQ(mixed.toPoints(Point{-100, -50}), (Point{-50, -25}));
}

}  // namespace
}  // namespace penwhisk
