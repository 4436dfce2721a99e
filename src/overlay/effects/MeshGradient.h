#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <array>

namespace penwhisk {

/// The 5 x 4 mesh of the turning gradient: points in the view's unit coordinates ((0, 0) top
/// leading, (1, 1) bottom trailing), row by row from the top, each row from leading to trailing.
struct MeshPoint {
  float x = 0;
  float y = 0;
};
inline constexpr int kMeshColumns = 5;
inline constexpr int kMeshRows = 4;
using MeshPoints = std::array<MeshPoint, kMeshColumns * kMeshRows>;
using MeshColors = std::array<QColor, kMeshColumns * kMeshRows>;

/// The turn of the grid t seconds after its reference time: one full turn every 10 seconds,
/// negative before the reference time.
double meshRotationAngle(double seconds);

/// The grid of a view of `size` whose inner lines sit `padding` points from the edges, turned by
/// `angle` about the centre. Nothing sensible exists for an empty size; callers draw nothing.
MeshPoints meshPoints(double padding, QSizeF size, double angle);

/// Clear around the edge; green, yellow, orange over blue, purple, red inside.
const MeshColors& meshColors();

/// Draws the mesh into a premultiplied image of `pixels`, colours interpolated across each
/// patch, clear outside the grid, then faded out toward all four edges. An empty size gives a
/// null image.
QImage renderMesh(QSize pixels, const MeshPoints& points, const MeshColors& colors);

}  // namespace penwhisk
