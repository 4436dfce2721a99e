// Renders every Settings page and every first-run step to PNG files under the build tree
// (artifacts/ui/) for a person to look at.
#include <gtest/gtest.h>

#include <QDir>

#include "UiTestSupport.h"
#include "ui/ActionEditDialog.h"
#include "ui/ActionSettingsPage.h"
#include "ui/OnboardingView.h"
#include "ui/SettingsWindow.h"

namespace penwhisk {
namespace {

using test::settle;

// Each test fills the fakes with sample content, drives a window to a state and saves a grab. It
// checks only that each image is made and written.
class UiGalleryTest : public ::testing::Test, public test::UiFixture {
 protected:
  void SetUp() override {
    // mkpath creates any missing parent folders and also succeeds when the folder already exists.
    ASSERT_TRUE(QDir().mkpath(PENWHISK_UI_ARTIFACTS));
    // Default actions, three blacklisted apps and a shortcut give the pages content to draw.
    settings.setRewriteActions(SettingsManager::defaultActions());
    settings.setAppBlacklist({"org.gnome.Terminal", "code", "org.keepassxc.KeePassXC"});
    shortcut.setCombination("Ctrl+Alt+Space");
    settle();
  }
  void save(QWidget& widget, const QString& name) {
    settle();
    // Past the first-run step's fade-in.
    QElapsedTimer clock;
    clock.start();
    // Runs the event loop for just over 400 ms, with a 1000 ms cap.
    test::processUntil([&] { return clock.elapsed() > 400; }, 1000);
    const QImage image = widget.grab().toImage();
    // A null image would mean the widget could not be drawn, and saving it would fail anyway.
    ASSERT_FALSE(image.isNull());
    const QString path = QString(PENWHISK_UI_ARTIFACTS) + "/" + name + ".png";
    ASSERT_TRUE(image.save(path)) << path.toStdString();
  }
};

TEST_F(UiGalleryTest, SettingsPages) {
  SettingsWindow window(environment);
  window.show();
  save(window, "settings-general");
  grantPermission(true);
  save(window, "settings-general-granted");
  // Indexed by sidebar row; row 0 is empty because the General page is saved separately above.
  const char* names[] = {nullptr, "settings-provider-openai", "settings-compose",
                         "settings-rewrite", "settings-blacklist"};
  for (int tag = 1; tag <= 4; ++tag) {
    window.select(tag);
    save(window, names[tag]);
  }
  settings.setSelectedProviderType(LLMProviderPreference::claude);
  // Selecting row 1 again builds a new Provider page, so it shows the provider type just set.
  window.select(1);
  save(window, "settings-provider-claude");
  settings.setSelectedProviderType(LLMProviderPreference::gemini);
  window.select(1);
  save(window, "settings-provider-gemini");
  settings.setSelectedProviderType(LLMProviderPreference::local);
  // Lets the manager build the local provider, so provider() returns that newest one before its
  // state is set.
  settle();
  auto progress = std::make_shared<DownloadProgress>();
  progress->setFractionCompleted(0.4267);
  provider().setState(ProviderLoadState::downloading(progress));
  window.select(1);
  save(window, "settings-provider-local-downloading");
  // The current page is grabbed again with no reselect, so the image shows whatever it draws for
  // the failed state.
  provider().setState(ProviderLoadState::failed(LLMError::modelNotLoaded()));
  save(window, "settings-provider-local-failed");

  window.select(0);
  // Opens the reset confirmation directly, without clicking the General page's button.
  window.requestReset();
  settle();
  ASSERT_NE(window.resetAlert(), nullptr);
  save(*window.resetAlert(), "settings-reset-alert");
}

TEST_F(UiGalleryTest, ActionEditor) {
  SettingsWindow window(environment);
  window.show();
  window.select(3);
  auto* page = qobject_cast<ActionSettingsPage*>(window.currentPage());
  ASSERT_NE(page, nullptr);
  // Edits the second of the default actions that SetUp stored.
  page->editAction(1);
  settle();
  ASSERT_NE(page->editor(), nullptr);
  save(*page->editor(), "settings-action-editor");
  // The icon button opens the symbol picker, which is grabbed on its own.
  page->editor()->iconButton()->click();
  settle();
  ASSERT_NE(page->editor()->symbolPicker(), nullptr);
  save(*page->editor()->symbolPicker(), "settings-symbol-picker");
}

TEST_F(UiGalleryTest, OnboardingSteps) {
  OnboardingView view(environment, {});
  view.show();
  // The window's usual size, which the offscreen screen would cut.
  view.resize(view.sizeHint());
  for (int step = 1; step <= 4; ++step) {
    // Each step is driven through the onboarding manager, not through the view.
    onboarding.setCurrentStep(step);
    save(view, QString("onboarding-step%1").arg(step));
  }
  settings.setSelectedOpenAIModel(OpenAIModel::custom);
  onboarding.setCurrentStep(3);
  save(view, "onboarding-step3-custom-model");
  onboarding.setCurrentStep(3);
  // Switching to the local provider while step 3 is showing lets the grab show the download
  // progress set below.
  settings.setSelectedProviderType(LLMProviderPreference::local);
  settle();
  auto progress = std::make_shared<DownloadProgress>();
  progress->setFractionCompleted(0.6);
  provider().setState(ProviderLoadState::downloading(progress));
  save(view, "onboarding-step3-local");
  // Granting first, then returning to step 2, grabs that step in its granted form.
  grantPermission(true);
  onboarding.setCurrentStep(2);
  save(view, "onboarding-step2-granted");
}

}  // namespace
}  // namespace penwhisk
