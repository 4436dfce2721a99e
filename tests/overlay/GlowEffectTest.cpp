#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include "QtAppSupport.h"
#include "overlay/effects/GlowEffect.h"

namespace penwhisk {
namespace {

class GlowEffectTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApp(); }
};

// A white card with an effect in a transparent parent whose margin leaves room for the glow.
struct GlowScene {
  QWidget parent;
  QWidget* card = new QWidget(&parent);
  GlowEffect* effect = new GlowEffect(card);

  explicit GlowScene(double now) {
    parent.resize(400, 200);
    parent.setAttribute(Qt::WA_TranslucentBackground);
    card->setGeometry(40, 40, 320, 120);
    card->setAutoFillBackground(true);
    effect->setClock([now] { return now; });
    card->setGraphicsEffect(effect);
    parent.show();
    test::settle();
  }
  QImage picture() { return parent.grab().toImage().convertToFormat(QImage::Format_ARGB32); }
};

int alphaAt(const QImage& image, int x, int y) {
  return qAlpha(image.pixel(x, y));
}

TEST_F(GlowEffectTest, OuterGlowReachesBeyondTheContentAndVanishesAtOpacityZero) {
  GlowScene scene(0.0);
  scene.effect->setOuterGlow(OuterGlowModifier{QColor(255, 255, 255, 204), 10, 0.3, 18});
  const QImage lit = scene.picture();
  // Left of the card, at its middle height: the enlarged, blurred mesh shines through.
  int glowing = 0;
  for (int x = 20; x < 40; ++x) {
    glowing += alphaAt(lit, x, 100) > 0 ? 1 : 0;
  }
  EXPECT_GT(glowing, 5);

  scene.effect->setOuterGlowStrength(0.0);
  const QImage dark = scene.picture();
  for (int x = 0; x < 40; ++x) {
    EXPECT_EQ(alphaAt(dark, x, 100), 0) << x;
  }
  // The content itself is still drawn.
  EXPECT_EQ(alphaAt(dark, 200, 100), 255);
}

TEST_F(GlowEffectTest, InnerGlowTintsOnlyTheRimAndNothingAtOpacityZero) {
  GlowScene scene(0.0);
  QPalette black = scene.card->palette();
  black.setColor(QPalette::Window, Qt::black);
  scene.card->setPalette(black);
  scene.effect->setInnerGlow(InnerGlowModifier{Qt::white, 6, 1.0});
  const QImage rim = scene.picture();
  // Near the left edge the rim lightens the black card; the middle stays black.
  EXPECT_GT(qRed(rim.pixel(44, 100)), 40);
  EXPECT_EQ(qRed(rim.pixel(200, 100)), 0);

  scene.effect->setInnerGlow(InnerGlowModifier{Qt::white, 6, 0.0});
  const QImage none = scene.picture();
  EXPECT_EQ(qRed(none.pixel(44, 100)), 0);
}

TEST_F(GlowEffectTest, TheClipCutsChildrenAtTheRoundedCorners) {
  GlowScene scene(0.0);
  // A child filling the card reaches into its corners until the card is clipped.
  auto* child = new QWidget(scene.card);
  child->setGeometry(0, 0, 320, 120);
  child->setAutoFillBackground(true);
  child->show();
  scene.effect->setClipCornerRadius(18);
  const QImage image = scene.picture();
  EXPECT_EQ(alphaAt(image, 40, 40), 0);      // top-left corner of the card
  EXPECT_EQ(alphaAt(image, 359, 159), 0);    // bottom-right corner
  EXPECT_EQ(alphaAt(image, 200, 159), 255);  // the middle of the bottom edge stays
  EXPECT_EQ(alphaAt(image, 200, 100), 255);
}

TEST_F(GlowEffectTest, BoundingRectGrowsOnlyWithAnOuterGlow) {
  GlowEffect effect;
  const QRectF rect(0, 0, 100, 50);
  EXPECT_EQ(effect.boundingRectFor(rect), rect);
  effect.setOuterGlow(OuterGlowModifier{Qt::white, 10, 0.3, 18});
  const QRectF grown = effect.boundingRectFor(rect);
  EXPECT_TRUE(grown.contains(QRectF(-7.5, -3.75, 115, 57.5)));
}

}  // namespace
}  // namespace penwhisk
