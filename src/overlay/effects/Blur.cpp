/*
 * Blurs an image in place by running three box filters across every row and then down every
 * column. The three filter widths are picked from the requested deviation. Each pass keeps a
 * running sum over one row or column, so its cost does not grow with the width, and writes into a
 * scratch line that is copied back. The four 8-bit channels are averaged independently, which
 * suits premultiplied ARGB, where colour is already scaled by alpha.
 */
#include "overlay/effects/Blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace penwhisk {

namespace {

// Widths of three box filters whose succession matches a Gaussian of deviation sigma.
std::array<int, 3> boxSizes(double sigma) {
  // A box of width w has variance (w² - 1) / 12, so three equal boxes reach sigma² when w =
  // sqrt(12 sigma² / 3 + 1). For sigma 2 this gives 4.12, rounded down to 4.
  const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  // The width must be odd so the box sits centred on its pixel. The 4 from sigma 2 becomes 3, and
  // the wider width is then 5.
  if (lower % 2 == 0) {
    --lower;
  }
  const int upper = lower + 2;
  // m is the number of passes that use the narrower width. For sigma 2: (48 - 27 - 36 - 9) / (-16)
  // = 1.5, which rounds to 2, giving widths {3, 3, 5}.
  const double m = std::round((12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) /
                              (-4.0 * lower - 4.0));
  std::array<int, 3> sizes{};
  for (int i = 0; i < 3; ++i) {
    sizes[static_cast<std::size_t>(i)] = i < m ? lower : upper;
  }
  return sizes;
}

// One box pass over `count` pixels of four channels, read with `stride` (in pixels) between
// neighbours and written contiguously to `target`; edges are extended.
void boxPass(const std::uint32_t* source, int stride, std::uint32_t* target, int count,
             int halfWidth) {
  // A half width of 0 is a box of one pixel, so the line is only gathered into the target.
  if (halfWidth <= 0) {
    for (int i = 0; i < count; ++i) {
      target[i] = source[i * stride];
    }
    return;
  }
  const int window = 2 * halfWidth + 1;
  // Indices past either end repeat the end pixel, so the edges are extended rather than darkened.
  auto at = [&](int i) { return source[std::clamp(i, 0, count - 1) * stride]; };
  std::array<int, 4> sum{};
  // The sum starts on the window [-h-1, h-1], so the first step adds i+h and drops i-h-1, which
  // gives exactly [-h, h] for i = 0.
  for (int i = -halfWidth - 1; i < halfWidth; ++i) {
    const std::uint32_t p = at(i);
    for (int c = 0; c < 4; ++c) {
      sum[static_cast<std::size_t>(c)] += static_cast<int>((p >> (8 * c)) & 0xff);
    }
  }
  for (int i = 0; i < count; ++i) {
    const std::uint32_t in = at(i + halfWidth);
    const std::uint32_t out = at(i - halfWidth - 1);
    std::uint32_t result = 0;
    for (int c = 0; c < 4; ++c) {
      auto& s = sum[static_cast<std::size_t>(c)];
      s += static_cast<int>((in >> (8 * c)) & 0xff) - static_cast<int>((out >> (8 * c)) & 0xff);
      // Adding half the window before dividing rounds the average to the nearest value instead of
      // truncating it.
      result |= static_cast<std::uint32_t>((s + window / 2) / window) << (8 * c);
    }
    target[i] = result;
  }
}

}  // namespace

void blurImage(QImage& image, double radius) {
  if (radius <= 0.0 || image.isNull()) {
    return;
  }
  // The pixel loops below read 32-bit words as four 8-bit channels, so the image must be in this
  // format.
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  const int width = image.width();
  const int height = image.height();
  auto* pixels = reinterpret_cast<std::uint32_t*>(image.bits());
  // bytesPerLine can exceed width * 4, so rows are addressed by this stride in pixels, not by the
  // width.
  const int stride = static_cast<int>(image.bytesPerLine() / 4);
  // The scratch line is needed because boxPass still reads pixels behind the one it writes.
  // Writing in place would subtract values that were already blurred.
  std::vector<std::uint32_t> line(static_cast<std::size_t>(std::max(width, height)));
  for (const int box : boxSizes(radius)) {
    const int half = (box - 1) / 2;
    for (int y = 0; y < height; ++y) {
      std::uint32_t* row = pixels + y * stride;
      boxPass(row, 1, line.data(), width, half);
      std::copy(line.begin(), line.begin() + width, row);
    }
    for (int x = 0; x < width; ++x) {
      // Columns are read with the row stride and come back contiguous in the scratch line. They
      // are then scattered back down the column.
      boxPass(pixels + x, stride, line.data(), height, half);
      for (int y = 0; y < height; ++y) {
        pixels[y * stride + x] = line[static_cast<std::size_t>(y)];
      }
    }
  }
}

}  // namespace penwhisk
