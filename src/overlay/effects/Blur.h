#pragma once

#include <QImage>

namespace penwhisk {

/// Blurs a premultiplied ARGB image in place with three box passes per direction, which
/// approximates a Gaussian of standard deviation `radius` pixels. Radius 0 leaves it as it is.
void blurImage(QImage& image, double radius);

}  // namespace penwhisk
