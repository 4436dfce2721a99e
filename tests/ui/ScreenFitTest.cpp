/*
 * Checks fitWindow, which takes a preferred client size, the frame margins and a screen's work
 * area and returns a client size plus the frame's top-left point. It also checks
 * keepDialogOnScreen on a real QDialog. The table shows the rule: each axis keeps the preferred
 * size while size plus frame fits, and otherwise shrinks to the work area less the frame. The
 * frame is centred in the work area, offset by the area's origin.
 */
#include "ui/ScreenFit.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

#include "UiTestSupport.h"

namespace penwhisk {
namespace {

struct FitCase {
  const char* screen;
  QSize preferred;
  QMargins frame;
  QRect workArea;
  WindowPlacement expected;
};

TEST(ScreenFitTest, KeepsThePreferredSizeWhereItFitsAndShrinksWhereNot) {
  const QMargins titleBar(0, 22, 0, 0);
  const QSize firstRun(450, 750);
  const QSize settings(700, 500);
  // Worked case 1366x768: the frame needs 750 + 22 = 772 rows but 768 exist, so the height is 768
  // - 22 = 746 and y is 0; the width fits, so x = (1366 - 450) / 2 = 458.
  const FitCase cases[] = {
      {"1280x1024", firstRun, titleBar, {0, 0, 1280, 1024}, {{450, 750}, {415, 126}}},
      {"1920x1080", firstRun, titleBar, {0, 0, 1920, 1080}, {{450, 750}, {735, 154}}},
      {"exactly tall enough", firstRun, titleBar, {0, 0, 800, 772}, {{450, 750}, {175, 0}}},
      {"1366x768 laptop", firstRun, titleBar, {0, 0, 1366, 768}, {{450, 746}, {458, 0}}},
      {"1080p at 150 %", firstRun, titleBar, {0, 0, 1280, 720}, {{450, 698}, {415, 0}}},
      {"1280x1024 at scale 2", firstRun, titleBar, {0, 0, 640, 512}, {{450, 490}, {95, 0}}},
      {"1366x768 at scale 2", firstRun, titleBar, {0, 0, 683, 384}, {{450, 362}, {116, 0}}},
      {"a top panel", firstRun, titleBar, {0, 32, 1366, 736}, {{450, 714}, {458, 32}}},
      {"a second screen", firstRun, titleBar, {1920, 0, 1366, 768}, {{450, 746}, {2378, 0}}},
      {"Settings, 1366x768", settings, titleBar, {0, 0, 1366, 768}, {{700, 500}, {333, 123}}},
      {"Settings, scale 2", settings, titleBar, {0, 0, 640, 512}, {{640, 490}, {0, 0}}},
      {"Settings, side frame", settings, {4, 22, 4, 4}, {0, 0, 640, 512}, {{632, 486}, {0, 0}}},
      {"no frame yet", settings, {}, {0, 0, 1280, 1024}, {{700, 500}, {290, 262}}},
  };
  for (const FitCase& c : cases) {
    EXPECT_EQ(fitWindow(c.preferred, c.frame, c.workArea), c.expected) << c.screen;
  }
}

TEST(ScreenFitTest, AnEmptyWorkAreaStillGivesAWindow) {
  // A zero-sized work area must still yield at least a 1x1 client, with the frame at the area's
  // origin.
  const WindowPlacement placement = fitWindow({450, 750}, {0, 22, 0, 0}, {0, 0, 0, 0});
  EXPECT_GE(placement.size.width(), 1);
  EXPECT_GE(placement.size.height(), 1);
  EXPECT_EQ(placement.frameTopLeft, QPoint(0, 0));
}

TEST(ScreenFitTest, ADialogTallerThanTheScreenShrinksAndMovesOnto) {
  test::qtApp();
  const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
  QDialog dialog;
  // Larger than the work area and pushed past its bottom-right corner, so both size and position
  // have to change.
  dialog.resize(workArea.width() + 100, workArea.height() + 200);
  dialog.move(workArea.right() - 50, workArea.bottom() - 50);
  keepDialogOnScreen(&dialog);
  dialog.show();
  test::settle();
  EXPECT_TRUE(workArea.contains(dialog.frameGeometry()))
      << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y();
}

}  // namespace
}  // namespace penwhisk
