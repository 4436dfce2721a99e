/*
 * Tests the bundled symbol lookup. Names map to bundled artwork, drawn as pixmaps at a requested
 * size and colour. Anything not in the bundle, including file or resource paths, renders exactly
 * like kFallbackSymbol. imageResource serves InputIcon as a separate picture.
 */
#include <gtest/gtest.h>

#include "QtAppSupport.h"
#include "overlay/views/SymbolIcons.h"

namespace penwhisk {
namespace {

// Counts pixels that are more than half opaque; more than 10 such pixels in a 20 or 24 point
// pixmap is taken as proof that artwork was drawn.
int opaquePixels(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    }
  }
  return count;
}

TEST(SymbolIcons, EverySymbolOfTheDefaultActionsIsBundled) {
  test::qtApp();
  for (const char* name :
       {"doc.on.doc", "person.fill", "briefcase.fill", "scissors", "list.bullet", "list.number",
        "wand.and.rays", "wand.and.stars", "square.stack.3d.up", "plus", "minus"}) {
    EXPECT_TRUE(hasSymbol(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(symbolNames().contains(QString::fromLatin1(name))) << name;
    const QPixmap pixmap = symbolPixmap(QString::fromLatin1(name), QSize(20, 20), Qt::black);
    EXPECT_EQ(pixmap.size(), QSize(20, 20)) << name;
    EXPECT_GT(opaquePixels(pixmap), 10) << name;
  }
  // InputIcon is served by imageResource, not as a symbol.
  EXPECT_FALSE(symbolNames().contains(QStringLiteral("InputIcon")));
  // Every bundled file is valid artwork.
  for (const QString& name : symbolNames()) {
    EXPECT_GT(opaquePixels(symbolPixmap(name, QSize(24, 24), Qt::black)), 10) << name.toStdString();
  }
}

TEST(SymbolIcons, UnknownNamesFallBackAndPathsAreNotNames) {
  test::qtApp();
  // Relative and resource-style paths must not be resolved as names, so they have to match the
  // fallback pixel for pixel.
  for (const char* name : {"no.such.symbol", "", "../icons/plus", ":/overlay/icons/plus"}) {
    EXPECT_FALSE(hasSymbol(QString::fromLatin1(name))) << name;
    const QPixmap pixmap = symbolPixmap(QString::fromLatin1(name), QSize(20, 20), Qt::black);
    EXPECT_EQ(
        pixmap.toImage(),
        symbolPixmap(QString::fromLatin1(kFallbackSymbol), QSize(20, 20), Qt::black).toImage())
        << name;
  }
  EXPECT_FALSE(symbolIcon(QStringLiteral("no.such.symbol")).isNull());
}

// The centre of a 24-point plus is where its strokes cross, so the pixel there shows the tint:
// full red and no green.
TEST(SymbolIcons, SymbolsTakeTheGivenColour) {
  test::qtApp();
  const QImage red = symbolPixmap("plus", QSize(24, 24), Qt::red).toImage();
  const QRgb centre = red.pixel(12, 12);
  EXPECT_EQ(qRed(centre), 255);
  EXPECT_EQ(qGreen(centre), 0);
}

TEST(SymbolIcons, TheInputIconIsAPictureOfItsOwn) {
  test::qtApp();
  EXPECT_FALSE(imageResource("InputIcon", QSize(28, 28)).isNull());
  EXPECT_TRUE(imageResource("plus", QSize(28, 28)).isNull());
}

}  // namespace
}  // namespace penwhisk
