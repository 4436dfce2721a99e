// Renders every overlay view in its main states to PNG files under the build tree, over a
// document-like backdrop so the translucent cards can be judged as a person would see them.
#include <gtest/gtest.h>

#include <QDir>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTextEdit>

#include "FakeGenerationRun.h"
#include "QtAppSupport.h"
#include "overlay/effects/AnimatingMeshView.h"
#include "overlay/panels/AnimatedPanel.h"
#include "overlay/panels/KeyboardEnabledPanel.h"
#include "overlay/views/ActionBarView.h"
#include "overlay/views/ActionButtonView.h"
#include "overlay/views/ActionListWindowView.h"
#include "overlay/views/GeneratingStatusView.h"
#include "overlay/views/GenerationWindowView.h"
#include "overlay/views/InputView.h"
#include "overlay/views/SymbolIcons.h"
#include "overlay/views/UserInputField.h"
#include "settings/SettingsManager.h"

namespace penwhisk {
namespace {

using test::FakeGenerationRun;

// A reply long enough to wrap over several lines; the generation states feed the window prefixes
// of it.
const char* kAnswer =
    "Thanks for the update! I'll review the draft tonight and send my notes by tomorrow "
    "morning, so we can finalise the proposal before the meeting on Friday.";

// Creates the artifact folder on every call, so each test can write its file with no setup step.
QString artifactPath(const QString& name) {
  QDir().mkpath(QStringLiteral(PENWHISK_OVERLAY_ARTIFACTS));
  return QStringLiteral(PENWHISK_OVERLAY_ARTIFACTS) + QLatin1Char('/') + name;
}

// A page of a text editor behind the panel: light paper with lines of gray "text".
QImage backdrop(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  QLinearGradient paper(0, 0, size.width(), size.height());
  paper.setColorAt(0, QColor(236, 240, 246));
  paper.setColorAt(1, QColor(214, 222, 234));
  painter.fillRect(image.rect(), paper);
  painter.setPen(Qt::NoPen);
  // Bars start at y 14, one every 22 pixels and 8 high. Each is shortened by (i * 53) % 160,
  // giving 0, 53, 106, 159 and then 52 for i = 4, so the lines look ragged like text.
  for (int y = 14, i = 0; y < size.height(); y += 22, ++i) {
    const int width = size.width() - 40 - (i * 53) % 160;
    painter.setBrush(QColor(120, 130, 150, 90));
    painter.drawRoundedRect(QRect(20, y, width, 8), 4, 4);
  }
  return image;
}

// Shows `view` alone, lets it lay out and paint, and writes it over the backdrop with a margin.
QImage renderOverBackdrop(QWidget* view, const QString& name, int margin = 24) {
  // A translucent background keeps the view's transparent parts transparent in the grab, so the
  // backdrop shows through them.
  view->setAttribute(Qt::WA_TranslucentBackground);
  view->show();
  if (qobject_cast<AnimatedPanel*>(view) == nullptr) {
    view->adjustSize();  // a panel keeps the size it animated to
  }
  test::settle();
  const QPixmap picture = view->grab();
  // The backdrop is the picture plus a margin on every side: a 40 x 40 panel with the default
  // margin of 24 becomes 88 x 88.
  QImage image = backdrop(picture.size() + QSize(2 * margin, 2 * margin));
  QPainter painter(&image);
  painter.drawPixmap(margin, margin, picture);
  painter.end();
  // A failed save is reported, but the image is still returned.
  EXPECT_TRUE(image.save(artifactPath(name))) << name.toStdString();
  return image;
}

class ViewGallery : public ::testing::Test {
 protected:
  // Each test needs the application object before any widget is made.
  void SetUp() override { test::qtApp(); }
};

TEST_F(ViewGallery, ActionViews) {
  const auto& actions = SettingsManager::defaultActions();
  ActionBarView bar(actions, nullptr, CursorInfo{});
  renderOverBackdrop(&bar, QStringLiteral("action_bar.png"));

  ActionButtonView button(nullptr);
  // The button's panel is 40 x 40 with the 22-point button in its middle.
  AnimatedPanel panel;
  panel.setHostingView(new ActionButtonView(nullptr));
  panel.setContentSize({40, 40});
  renderOverBackdrop(&panel, QStringLiteral("action_button.png"));

  ActionListWindowView list(actions, CursorInfo{}, nullptr);
  list.show();
  test::settle();
  // A synthetic enter event on row 3 lights its hover state, as the pointer would, before the list
  // is grabbed.
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QCoreApplication::sendEvent(list.row(3), &enter);
  renderOverBackdrop(&list, QStringLiteral("action_list.png"));
}

TEST_F(ViewGallery, InputAndIndicator) {
  InputView input(nullptr);
  renderOverBackdrop(&input, QStringLiteral("input_panel.png"));
  InputView typed(nullptr);
  typed.field()->setText(QStringLiteral("a short thank-you note to the team"));
  renderOverBackdrop(&typed, QStringLiteral("input_panel_typed.png"));

  double now = 0.0;
  GeneratingStatusView indicator;
  // The indicator reads time from now, so setting 0.45 after show fixes the animation phase the
  // picture captures.
  indicator.setClock([&now] { return now; });
  indicator.show();
  now = 0.45;
  renderOverBackdrop(&indicator, QStringLiteral("generating_indicator.png"));
}

TEST_F(ViewGallery, GenerationWindowStates) {
  {
    FakeGenerationRun run;
    GenerationWindowView window(&run, true, {});
    // A margin of 0 saves the window at its own size, with no backdrop border.
    renderOverBackdrop(&window, QStringLiteral("generation_window_input.png"), 0);
  }
  {
    FakeGenerationRun run;
    GenerationWindowView window(&run, true, {});
    window.inputField()->setText("Reply that I'll review the draft tonight");
    window.show();
    // Two growing prefixes, 70 and then 100 characters, reach the window as a streamed answer
    // would.
    run.set(GenerationRunStatus::generating, std::string(kAnswer).substr(0, 70));
    run.set(GenerationRunStatus::generating, std::string(kAnswer).substr(0, 100));
    // The predicate never holds, so events run for the whole 400-millisecond limit and timed
    // updates can happen before the grab.
    test::processUntil([] { return false; }, 400);
    renderOverBackdrop(&window, QStringLiteral("generation_window_streaming.png"), 0);
    run.set(GenerationRunStatus::completed, kAnswer);
    test::processUntil([] { return false; }, 400);
    renderOverBackdrop(&window, QStringLiteral("generation_window_completed.png"), 0);
  }
  {
    FakeGenerationRun run;
    GenerationWindowView window(&run, false, {});
    window.show();
    run.set(GenerationRunStatus::generating, "Thanks for the update! I'll review");
    // The failure keeps the partial text already shown and adds an error message.
    run.set(GenerationRunStatus::failed, "Thanks for the update! I'll review",
            "The operation couldn\u2019t be completed. (Penwhisk.LLMError error 0.)");
    test::processUntil([] { return false; }, 400);
    renderOverBackdrop(&window, QStringLiteral("generation_window_failed.png"), 0);
  }
  {
    FakeGenerationRun run;
    GenerationWindowView window(&run, false, {});
    window.show();
    std::string text;
    // Fourteen paragraphs, each published as it is added, make the longest text in the gallery.
    for (int i = 1; i <= 14; ++i) {
      text += "Paragraph " + std::to_string(i) + ": " + kAnswer + "\n";
      run.set(GenerationRunStatus::generating, text);
    }
    renderOverBackdrop(&window, QStringLiteral("generation_window_long.png"), 0);
  }
}

TEST_F(ViewGallery, GenerationPanelMidAnimation) {
  FakeGenerationRun run;
  double now = 0.0;
  KeyboardEnabledPanel panel;
  // The panel reads time from now, so the frames at 0.12 and 0.3 are chosen exactly rather than by
  // waiting.
  panel.setClock([&now] { return now; });
  // A single 2000-point square screen leaves the panel room to grow without being clamped.
  panel.setScreenSource([] {
    return std::vector<ScreenInfo>{{Rect(0, 0, 2000, 2000), Rect(0, 0, 2000, 2000)}};
  });
  panel.setHostingView(new GenerationWindowView(&run, false, {}));
  panel.setContentSize({400, 40});
  panel.setFrameOriginWithinScreen({600, 1000});
  panel.makeKeyAndOrderFront();
  test::settle();
  run.set(GenerationRunStatus::generating, kAnswer);
  // When the answer arrives the panel gains a size to animate toward; the wait ends at that point.
  test::processUntil([&] { return panel.targetSize().has_value(); });
  now = 0.12;  // just past the overshoot
  // Called after each clock change so that the frame reflects the new time before the grab.
  panel.updateFrame();
  renderOverBackdrop(&panel, QStringLiteral("generation_panel_overshoot.png"));
  now = 0.3;
  panel.updateFrame();
  renderOverBackdrop(&panel, QStringLiteral("generation_panel_settled.png"));
}

TEST_F(ViewGallery, SymbolSheet) {
  const QStringList names = symbolNames();
  const int columns = 4;
  const int cell = 150;
  // The row count rounds up: 11 names in 4 columns make 3 rows, and the sheet is then 3 * 40 + 8 =
  // 128 pixels tall.
  const int rows = static_cast<int>((names.size() + columns - 1) / columns);
  QImage sheet(QSize(columns * cell, rows * 40 + 8), QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 7));
  for (int i = 0; i < names.size(); ++i) {
    const QPoint at((i % columns) * cell + 6, (i / columns) * 40 + 6);
    painter.drawPixmap(at, symbolPixmap(names[i], QSize(28, 28), Qt::black));
    // The label starts 34 pixels right of the 28-pixel icon and may break anywhere, because dotted
    // names have no spaces to break at.
    painter.drawText(QRect(at + QPoint(34, 0), QSize(cell - 40, 28)),
                     Qt::AlignVCenter | Qt::TextWrapAnywhere, names[i]);
  }
  painter.end();
  EXPECT_TRUE(sheet.save(artifactPath(QStringLiteral("symbols.png"))));
}

TEST_F(ViewGallery, MeshGradient) {
  AnimatingMeshView mesh(0.0, 18);
  mesh.resize(400, 160);
  // The clock is pinned to the fixed times 0 and 1.25, so each mesh picture is the same on every
  // run.
  mesh.setClock([] { return 0.0; });
  renderOverBackdrop(&mesh, QStringLiteral("mesh_t0.png"));
  mesh.setClock([] { return 1.25; });
  renderOverBackdrop(&mesh, QStringLiteral("mesh_t1_25.png"));
}

}  // namespace
}  // namespace penwhisk
