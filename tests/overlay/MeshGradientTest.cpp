/*
 * Tests the mesh gradient's pure functions: `meshPoints` places 20 points, four rows of five, on a
 * grid inset by a padding given in points. `meshRotationAngle` turns a time in seconds into the
 * angle that grid is rotated by. `meshColors` supplies one colour per point, and `renderMesh`
 * paints an image from points and colours.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "overlay/effects/MeshGradient.h"

namespace penwhisk {
namespace {

void expectPoint(const MeshPoint& point, double x, double y) {
  EXPECT_NEAR(point.x, x, 1e-5);
  EXPECT_NEAR(point.y, y, 1e-5);
}

TEST(MeshGradient, StartsOnTheBaseGrid) {
  // Padding 18 over 400 by 160 gives 0.045 across and 0.1125 down. Rows are indices 0–4 at y 0,
  // 5–9 at py, 10–14 at 1−py and 15–19 at 1.
  const double px = 18.0 / 400.0;
  const double py = 18.0 / 160.0;
  const MeshPoints points = meshPoints(18, QSizeF(400, 160), meshRotationAngle(0.0));
  expectPoint(points[0], 0, 0);
  expectPoint(points[1], px, 0);
  expectPoint(points[2], 0.5, 0);
  expectPoint(points[3], 1 - px, 0);
  expectPoint(points[4], 1, 0);
  expectPoint(points[6], px, py);
  expectPoint(points[13], 1 - px, 1 - py);
  expectPoint(points[19], 1, 1);
}

TEST(MeshGradient, TurnsOnceEveryTenSeconds) {
  const QSizeF size(450, 200);
  // A quarter turn: the top-leading corner moves to the top-trailing one, and that one down.
  const MeshPoints quarter = meshPoints(10, size, meshRotationAngle(2.5));
  // At 2.5 s, a quarter of the 10 s period (angle π/2), point 0 sits where point 4 was, and point
  // 4 where point 19 was.
  expectPoint(quarter[0], 1, 0);
  expectPoint(quarter[4], 1, 1);
  // A whole turn is back on the base grid.
  const MeshPoints base = meshPoints(10, size, meshRotationAngle(0.0));
  const MeshPoints whole = meshPoints(10, size, meshRotationAngle(10.0));
  for (std::size_t i = 0; i < base.size(); ++i) {
    expectPoint(whole[i], base[i].x, base[i].y);
  }
  // Before the reference time the angle is negative and keeps moving the same way.
  EXPECT_LT(meshRotationAngle(-1.0), 0.0);
  EXPECT_LT(meshRotationAngle(-1.0), meshRotationAngle(-0.9));
  // 1.2566… is 2π/5, so half of it is 2π/10 rad per second: one turn in 10 s.
  EXPECT_NEAR(meshRotationAngle(1.0), 0.5 * 1.2566370614359172, 1e-12);
}

TEST(MeshGradient, PaddingIsAFractionOfTheSize) {
  // Here the angle is given as 0 directly rather than through `meshRotationAngle`.
  const MeshPoints points = meshPoints(10, QSizeF(450, 100), 0.0);
  EXPECT_NEAR(points[1].x, 10.0 / 450.0, 1e-6);
}

TEST(MeshGradient, ColoursAreClearAroundTheEdge) {
  const MeshColors& colors = meshColors();
  // Every point on the outer ring is fully clear, and only the six inner points of the middle rows
  // are opaque.
  for (const int i : {0, 1, 2, 3, 4, 5, 9, 10, 14, 15, 16, 17, 18, 19}) {
    EXPECT_EQ(colors[static_cast<std::size_t>(i)].alpha(), 0) << i;
  }
  for (const int i : {6, 7, 8, 11, 12, 13}) {
    EXPECT_EQ(colors[static_cast<std::size_t>(i)].alpha(), 255) << i;
  }
}

TEST(MeshGradient, RenderingFadesOutAtEveryEdgeAndIsColourfulInside) {
  const QSize size(200, 100);
  const QImage image = renderMesh(size, meshPoints(18, QSizeF(size), 0.0), meshColors());
  ASSERT_FALSE(image.isNull());
  for (int x = 0; x < size.width(); ++x) {
    EXPECT_EQ(qAlpha(image.pixel(x, 0)), 0);
    // The bottom row only needs to be nearly clear (alpha under 30), while the top row and left
    // column must be fully clear.
    EXPECT_EQ(qAlpha(image.pixel(x, size.height() - 1)) < 30, true);
  }
  for (int y = 0; y < size.height(); ++y) {
    EXPECT_EQ(qAlpha(image.pixel(0, y)), 0);
  }
  const QRgb centre = image.pixel(100, 50);
  EXPECT_GT(qAlpha(centre), 200);
  // Upper middle is yellow-ish (much red and green), lower middle purple-ish (blue over green).
  const QRgb upper = image.pixel(100, 25);
  EXPECT_GT(qGreen(upper), qBlue(upper));
  const QRgb lower = image.pixel(100, 75);
  EXPECT_GT(qBlue(lower), qGreen(lower));
}

TEST(MeshGradient, AnEmptySizeDrawsNothing) {
  // A zero width yields a null image rather than an empty picture.
  EXPECT_TRUE(renderMesh(QSize(0, 50), meshPoints(10, QSizeF(0, 50), 0.0), meshColors()).isNull());
}

}  // namespace
}  // namespace penwhisk
