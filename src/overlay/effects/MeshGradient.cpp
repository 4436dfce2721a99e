/*
 * Builds and rasterises the turning mesh gradient. meshRotationAngle turns seconds into an angle,
 * and meshPoints places the 5 x 4 grid in unit coordinates, turned about the centre. meshColors
 * gives each point a fixed colour. renderMesh fills each parallelogram patch with smoothed
 * premultiplied colour and fades everything toward the image edges. Points and colours share the
 * row-major index row * 5 + column.
 */
#include "overlay/effects/MeshGradient.h"

#include <algorithm>
#include <cmath>

namespace penwhisk {

double meshRotationAngle(double seconds) {
  constexpr double kTwoPiOverFive = 1.2566370614359172;
  // fmod keeps the sign of its input, so 0.5 * seconds stays within (-5, 5), and each unit adds
  // 2π/5. At 3 seconds the angle is 1.5 * 2π/5 = 0.6π.
  return std::fmod(0.5 * seconds, 5.0) * kTwoPiOverFive;
}

MeshPoints meshPoints(double padding, QSizeF size, double angle) {
  // Padding in points becomes a fraction of each axis. For padding 20 and width 400, px = 0.05, so
  // the columns sit at 0, 0.05, 0.5, 0.95 and 1.
  const double px = padding / size.width();
  const double py = padding / size.height();
  const std::array<double, kMeshColumns> xs{0.0, px, 0.5, 1.0 - px, 1.0};
  const std::array<double, kMeshRows> ys{0.0, py, 1.0 - py, 1.0};
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  MeshPoints points{};
  for (int row = 0; row < kMeshRows; ++row) {
    for (int column = 0; column < kMeshColumns; ++column) {
      // Each point is offset from the centre, rotated by the standard 2 x 2 rotation, and moved
      // back.
      const double a = xs[static_cast<std::size_t>(column)] - 0.5;
      const double b = ys[static_cast<std::size_t>(row)] - 0.5;
      points[static_cast<std::size_t>(row * kMeshColumns + column)] = {
          static_cast<float>(0.5 + a * c - b * s), static_cast<float>(0.5 + a * s + b * c)};
    }
  }
  return points;
}

const MeshColors& meshColors() {
  // The table is built once, on the first call. The top and bottom rows and the outer columns are
  // clear, and only the inner three points of the middle two rows carry colour.
  static const MeshColors colors = [] {
    const QColor clear(0, 0, 0, 0);
    const QColor green(52, 199, 89);
    const QColor yellow(255, 204, 0);
    const QColor orange(255, 149, 0);
    const QColor blue(0, 122, 255);
    const QColor purple(175, 82, 222);
    const QColor red(255, 59, 48);
    return MeshColors{clear, clear, clear,  clear, clear, clear, green, yellow, orange, clear,
                      clear, blue,  purple, red,   clear, clear, clear, clear,  clear,  clear};
  }();
  return colors;
}

namespace {

// Colours are mixed premultiplied. A mix of clear and green then stays green at lower alpha
// instead of darkening toward black.
struct Premultiplied {
  float r = 0, g = 0, b = 0, a = 0;
};

Premultiplied premultiply(const QColor& color) {
  const float a = static_cast<float>(color.alphaF());
  return {static_cast<float>(color.redF()) * a, static_cast<float>(color.greenF()) * a,
          static_cast<float>(color.blueF()) * a, a};
}

Premultiplied mix(const Premultiplied& p, const Premultiplied& q, float t) {
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
          p.a + (q.a - p.a) * t};
}

// A smooth step inside each patch hides the creases of plain bilinear blending at the patch
// borders, the way the platform's colour smoothing does.
float smooth(float t) {
  // 3t² - 2t³ has zero slope at 0 and 1, so neighbouring patches meet without a visible change of
  // slope. For t = 0.25 it gives 0.156.
  return t * t * (3.0f - 2.0f * t);
}

// Alpha of a mask whose evenly spaced stops are clear at both ends and opaque in between.
float edgeMask(float position, int stops) {
  // With 6 stops the step is 0.2. A position of 0.1 gives 0.5, 0.5 gives 1, and the ends give 0.
  const float step = 1.0f / static_cast<float>(stops - 1);
  if (position <= 0.0f || position >= 1.0f) {
    return 0.0f;
  }
  return std::min({1.0f, position / step, (1.0f - position) / step});
}

}  // namespace

QImage renderMesh(QSize pixels, const MeshPoints& points, const MeshColors& colors) {
  // An empty size returns a null image before any allocation.
  if (pixels.isEmpty()) {
    return {};
  }
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const float width = static_cast<float>(pixels.width());
  const float height = static_cast<float>(pixels.height());
  std::array<Premultiplied, kMeshColumns * kMeshRows> premultiplied{};
  for (std::size_t i = 0; i < premultiplied.size(); ++i) {
    premultiplied[i] = premultiply(colors[i]);
  }
  // Three rows of four patches, each spanned by four neighbouring grid points.
  for (int row = 0; row + 1 < kMeshRows; ++row) {
    for (int column = 0; column + 1 < kMeshColumns; ++column) {
      const auto index = [&](int r, int c) {
        return static_cast<std::size_t>(r * kMeshColumns + c);
      };
      const MeshPoint& a = points[index(row, column)];
      const MeshPoint& b = points[index(row, column + 1)];
      const MeshPoint& d = points[index(row + 1, column)];
      const MeshPoint& c = points[index(row + 1, column + 1)];
      // The grid is a turned rectangle grid, so every patch is a parallelogram spanned by the
      // edges a->b and a->d; a pixel's patch coordinates solve one 2 x 2 system.
      const float ex = (b.x - a.x) * width, ey = (b.y - a.y) * height;
      const float fx = (d.x - a.x) * width, fy = (d.y - a.y) * height;
      const float det = ex * fy - ey * fx;
      // A patch whose edges are nearly parallel has no solvable coordinates and is skipped.
      if (std::abs(det) < 1e-6f) {
        continue;
      }
      // Only the patch's bounding box, clamped to the image, is scanned. Pixels inside it but
      // outside the patch are rejected below.
      const float minX = std::min({a.x, b.x, c.x, d.x}) * width;
      const float maxX = std::max({a.x, b.x, c.x, d.x}) * width;
      const float minY = std::min({a.y, b.y, c.y, d.y}) * height;
      const float maxY = std::max({a.y, b.y, c.y, d.y}) * height;
      const int x0 = std::max(0, static_cast<int>(std::floor(minX)));
      const int x1 = std::min(pixels.width() - 1, static_cast<int>(std::ceil(maxX)));
      const int y0 = std::max(0, static_cast<int>(std::floor(minY)));
      const int y1 = std::min(pixels.height() - 1, static_cast<int>(std::ceil(maxY)));
      const Premultiplied& ca = premultiplied[index(row, column)];
      const Premultiplied& cb = premultiplied[index(row, column + 1)];
      const Premultiplied& cd = premultiplied[index(row + 1, column)];
      const Premultiplied& cc = premultiplied[index(row + 1, column + 1)];
      for (int y = y0; y <= y1; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = x0; x <= x1; ++x) {
          const float hx = static_cast<float>(x) + 0.5f - a.x * width;
          const float hy = static_cast<float>(y) + 0.5f - a.y * height;
          // Cramer's rule solves h = u * e + v * f for the pixel centre h relative to a. This
          // gives u along a->b and v along a->d.
          const float u = (hx * fy - hy * fx) / det;
          const float v = (ex * hy - ey * hx) / det;
          // Bounds are inclusive on both sides, so a pixel exactly on a shared border passes for
          // both patches and the later patch's colour stays.
          if (u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f) {
            continue;
          }
          const float su = smooth(u);
          const Premultiplied top = mix(ca, cb, su);
          const Premultiplied bottom = mix(cd, cc, su);
          const Premultiplied p = mix(top, bottom, smooth(v));
          // A horizontal step of 1/5 and a vertical step of 1/7 fade the outer fifth of the width
          // and the outer seventh of the height.
          const float mask = edgeMask((static_cast<float>(x) + 0.5f) / width, 6) *
                             edgeMask((static_cast<float>(y) + 0.5f) / height, 8);
          const auto channel = [&](float value) {
            // Alpha and colour are scaled by the same mask, so the pixel stays validly
            // premultiplied.
            return std::clamp(static_cast<int>(std::lround(value * mask * 255.0f)), 0, 255);
          };
          line[x] = qRgba(channel(p.r), channel(p.g), channel(p.b), channel(p.a));
        }
      }
    }
  }
  return image;
}

}  // namespace penwhisk
