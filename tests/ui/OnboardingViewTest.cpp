#include "ui/OnboardingView.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>

#include "UiTestSupport.h"
#include "ui/Announcer.h"
#include "ui/SegmentedControl.h"
#include "ui/SloganView.h"

namespace penwhisk {
namespace {

using test::findByText;
using test::findVisible;
using test::settle;

class OnboardingViewTest : public ::testing::Test, public test::UiFixture {
 protected:
  void SetUp() override {
    settle();
    view = std::make_unique<OnboardingView>(environment, [this] { ++closes; });
    view->show();
    settle();
  }
  void goTo(int step) {
    onboarding.setCurrentStep(step);
    settle();
  }
  bool visible(QWidget* widget) { return !widget->isHidden(); }

  std::unique_ptr<OnboardingView> view;
  int closes = 0;
};

TEST_F(OnboardingViewTest, StepsAndTheirButtons) {
  EXPECT_EQ(view->sizeHint(), QSize(450, 750));
  EXPECT_EQ(view->slogan()->text(), "Your best AI writing pal");
  EXPECT_EQ(view->stepTitle()->text(), "Welcome to Penwhisk!");
  EXPECT_FALSE(visible(view->backButton()));
  EXPECT_TRUE(visible(view->nextButton()));
  EXPECT_TRUE(view->nextButton()->isEnabled());
  EXPECT_FALSE(visible(view->finishButton()));

  view->nextButton()->click();
  settle();
  EXPECT_EQ(onboarding.currentStep(), 2);
  EXPECT_EQ(view->stepTitle()->text(), "Accessibility Permission");
  EXPECT_TRUE(visible(view->backButton()));
  view->backButton()->click();
  settle();
  EXPECT_EQ(onboarding.currentStep(), 1);

  goTo(4);
  EXPECT_EQ(view->stepTitle()->text(), "All Set!");
  EXPECT_TRUE(visible(view->backButton()));
  EXPECT_FALSE(visible(view->nextButton()));
  EXPECT_TRUE(visible(view->finishButton()));

  // Any other value shows the welcome step.
  goTo(7);
  EXPECT_EQ(view->stepTitle()->text(), "Welcome to Penwhisk!");
}

TEST_F(OnboardingViewTest, ASettingsFileThatCouldNotBeReadIsNamedWithItsKeptCopy) {
  EXPECT_EQ(view->findChild<QLabel*>("settingsSetAsideNotice"), nullptr);
  defaults.keptCopy = "/home/ann/.config/penwhisk/settings.json.corrupt-20261213T101500Z";
  OnboardingView fresh(environment, [] {});
  const auto* notice = fresh.findChild<QLabel*>("settingsSetAsideNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->accessibleName().contains(QString::fromStdString(*defaults.keptCopy)))
      << notice->accessibleName().toStdString();
}

TEST_F(OnboardingViewTest, PermissionStepWaitsForTheGrant) {
  goTo(2);
  EXPECT_FALSE(view->nextButton()->isEnabled());
  QPushButton* grant = findByText<QPushButton>(view.get(), "Grant Permission");
  ASSERT_NE(grant, nullptr);
  grant->click();
  scheduler.runPending();
  EXPECT_EQ(accessibility.promptCount, 1);
  grantPermission(true);
  EXPECT_TRUE(view->nextButton()->isEnabled());
  EXPECT_EQ(findByText<QPushButton>(view.get(), "Grant Permission"), nullptr);
  EXPECT_NE(findByText<QLabel>(view.get(), "Permission Granted"), nullptr);
}

TEST_F(OnboardingViewTest, GrantedPermissionEnablesNextAtOnce) {
  grantPermission(true);
  goTo(2);
  EXPECT_TRUE(view->nextButton()->isEnabled());
}

TEST_F(OnboardingViewTest, ProviderStepGatesNextOnTheChosenBackEnd) {
  settings.setSelectedProviderType(LLMProviderPreference::openAI);
  goTo(3);
  EXPECT_EQ(view->providerPicker()->labels(), QStringList({"Local", "OpenAI", "Claude", "Gemini"}));
  EXPECT_FALSE(view->nextButton()->isEnabled());
  QLineEdit* key = findVisible<QLineEdit>(view.get(), "apiKeyField");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  QTest::keyClicks(key, " ");
  EXPECT_EQ(settings.openAIApiKey(), " ");
  EXPECT_TRUE(view->nextButton()->isEnabled());  // no trimming

  // A custom model with an empty name does not hold Next back.
  QComboBox* model = findVisible<QComboBox>(view.get(), "modelPicker");
  ASSERT_NE(model, nullptr);
  const int custom = model->findText("custom");
  model->setCurrentIndex(custom);
  emit model->activated(custom);
  settle();
  EXPECT_NE(findVisible<QLineEdit>(view.get(), "customModelField"), nullptr);
  EXPECT_EQ(findVisible<QLineEdit>(view.get(), "baseDomainField"), nullptr);
  EXPECT_TRUE(view->nextButton()->isEnabled());

  view->providerPicker()->clickSegment("Gemini");
  settle();
  EXPECT_EQ(settings.selectedProviderType(), LLMProviderPreference::gemini);
  EXPECT_FALSE(view->nextButton()->isEnabled());

  // Back and Next again keep what was entered.
  goTo(2);
  goTo(3);
  view->providerPicker()->clickSegment("OpenAI");
  settle();
  EXPECT_TRUE(view->nextButton()->isEnabled());
  EXPECT_EQ(findVisible<QLineEdit>(view.get(), "apiKeyField")->text(), " ");
}

TEST_F(OnboardingViewTest, TypingAKeyKeepsTheFieldAndEveryCharacter) {
  settings.setSelectedProviderType(LLMProviderPreference::openAI);
  goTo(3);
  QPointer<QLineEdit> key = findVisible<QLineEdit>(view.get(), "apiKeyField");
  ASSERT_NE(key, nullptr);
  test::focusField(view.get(), key);
  ASSERT_TRUE(test::typeIntoFocus("sk-test-"));
  test::processUntil([] { return false; }, int(LLMManager::kConfigurationSettleTime.count()) + 100);
  ASSERT_TRUE(test::typeIntoFocus("12345"));
  ASSERT_FALSE(key.isNull()) << "the step was rebuilt while typing";
  EXPECT_TRUE(key->hasFocus());
  EXPECT_EQ(settings.openAIApiKey(), "sk-test-12345");
  EXPECT_TRUE(view->nextButton()->isEnabled());
}

TEST_F(OnboardingViewTest, LocalBackEndEnablesNextOnceLoaded) {
  goTo(3);
  view->providerPicker()->clickSegment("Local");
  settle();
  ASSERT_TRUE(test::processUntil([&] { return builtFor.back() == LLMProviderPreference::local; }));
  const std::size_t built = providers.size();
  auto progress = std::make_shared<DownloadProgress>();
  progress->setFractionCompleted(0.25);
  provider().setState(ProviderLoadState::downloading(progress));
  settle();
  EXPECT_FALSE(view->nextButton()->isEnabled());
  QProgressBar* bar = findVisible<QProgressBar>(view.get(), "downloadBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->parentWidget()->isHidden());
  EXPECT_EQ(bar->value(), 250);
  EXPECT_FALSE(bar->isTextVisible());

  // The shown model again starts nothing; another one is stored and loaded.
  QComboBox* model = findVisible<QComboBox>(view.get(), "modelPicker");
  const int shown = model->currentIndex();
  emit model->activated(shown);
  settle();
  EXPECT_EQ(providers.size(), built);
  const int other = shown == 0 ? 1 : 0;
  model->setCurrentIndex(other);
  emit model->activated(other);
  ASSERT_TRUE(test::processUntil([&] { return providers.size() == built + 1; }));
  EXPECT_EQ(int(settings.selectedLocalModel()), model->itemData(other).toInt());
  EXPECT_EQ(builtFor.back(), LLMProviderPreference::local);

  provider().setState(ProviderLoadState::loading());
  settle();
  EXPECT_FALSE(view->nextButton()->isEnabled());
  provider().setState(ProviderLoadState::loaded());
  settle();
  EXPECT_TRUE(view->nextButton()->isEnabled());
}

TEST_F(OnboardingViewTest, ALocalModelDownloadsOnlyWhenAskedAndSaysWhatAndHowMuch) {
  goTo(3);
  view->providerPicker()->clickSegment("Local");
  settle();
  ASSERT_TRUE(test::processUntil([&] { return builtFor.back() == LLMProviderPreference::local; }));
  settle();
  EXPECT_EQ(downloadsFor.back(), ModelDownload::onDiskOnly);
  provider().setState(ProviderLoadState::notLoaded());
  settle();
  QPushButton* download = findVisible<QPushButton>(view.get(), "downloadButton");
  ASSERT_NE(download, nullptr);
  EXPECT_FALSE(view->nextButton()->isEnabled());

  const std::size_t built = providers.size();
  test::focusField(view.get(), download);
  download->click();
  ASSERT_TRUE(test::processUntil([&] { return providers.size() == built + 1; }));
  settle();
  EXPECT_EQ(downloadsFor.back(), ModelDownload::allowed);
  auto progress = std::make_shared<DownloadProgress>("mlx-community/Qwen2.5-7B-Instruct-4bit");
  progress->setFractionCompleted(0.25);
  progress->setTotalBytes(4'300'000'000);
  provider().setState(ProviderLoadState::downloading(progress));
  settle();
  EXPECT_FALSE(download->isVisible());
  EXPECT_TRUE(findVisible<QComboBox>(view.get(), "modelPicker")->hasFocus())
      << "the focus left with the Download button";
  const QLabel* detail = findVisible<QLabel>(view.get(), "downloadDetail");
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->text(), "mlx-community/Qwen2.5-7B-Instruct-4bit: 1.1 GB of 4.3 GB");
  EXPECT_EQ(OnboardingView::downloadDetail(progress.get(), 0.6).toStdString(),
            "mlx-community/Qwen2.5-7B-Instruct-4bit: 2.6 GB of 4.3 GB");
  progress->setTotalBytes(0);
  EXPECT_EQ(OnboardingView::downloadDetail(progress.get(), 0.5).toStdString(),
            "mlx-community/Qwen2.5-7B-Instruct-4bit: 50%");

  // Another model moved to is read from disk only, which ends this download.
  QComboBox* model = findVisible<QComboBox>(view.get(), "modelPicker");
  const int other = model->currentIndex() == 0 ? 1 : 0;
  model->setCurrentIndex(other);
  emit model->activated(other);
  ASSERT_TRUE(test::processUntil([&] { return providers.size() == built + 2; }));
  EXPECT_EQ(downloadsFor.back(), ModelDownload::onDiskOnly);
}

TEST_F(OnboardingViewTest, AFailedLocalLoadShowsWhyAndRetryLoadsAgain) {
  settings.setSelectedProviderType(LLMProviderPreference::local);
  goTo(3);
  ASSERT_TRUE(test::processUntil([&] { return builtFor.back() == LLMProviderPreference::local; }));
  EXPECT_FALSE(findVisible<QPushButton>(view.get(), "retryButton")->isVisible());
  provider().setState(ProviderLoadState::failed(LLMError::modelNotLoaded()));
  settle();
  QLabel* error = findVisible<QLabel>(view.get(), "loadError");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text().toStdString(),
            "Failed to load model: " + LLMError::modelNotLoaded().description());
  // Told to screen readers through a notification named by the failure.
  EXPECT_EQ(lastAnnouncement(view.get()), error->text());
  QWidget* announcer = view->window()->findChild<QWidget*>("screenReaderAnnouncer");
  ASSERT_NE(announcer, nullptr);
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(announcer);
  ASSERT_NE(spoken, nullptr);
  EXPECT_EQ(spoken->role(), QAccessible::Notification);
  EXPECT_EQ(spoken->text(QAccessible::Name), error->text());
  EXPECT_FALSE(view->nextButton()->isEnabled());

  const std::size_t built = providers.size();
  QPushButton* retry = findVisible<QPushButton>(view.get(), "retryButton");
  ASSERT_NE(retry, nullptr);
  retry->click();
  ASSERT_TRUE(test::processUntil([&] { return providers.size() == built + 1; }));
  provider().setState(ProviderLoadState::loaded());
  settle();
  EXPECT_FALSE(error->isVisible());
  EXPECT_TRUE(view->nextButton()->isEnabled());
}

TEST_F(OnboardingViewTest, ALongFailureWrapsWhollyInANarrowWindow) {
  settings.setSelectedProviderType(LLMProviderPreference::local);
  goTo(3);
  ASSERT_TRUE(test::processUntil([&] { return builtFor.back() == LLMProviderPreference::local; }));
  settle();
  const std::string address =
      "http://127.0.0.1:9/api/models/mlx-community/Qwen2.5-7B-Instruct-4bit/tree/"
      "main?recursive=true";
  provider().setState(ProviderLoadState::failed(
      ProviderError("Penwhisk.HubError", 1, "Could not reach " + address + ": refused")));
  view->resize(360, 500);
  settle();
  QLabel* error = findVisible<QLabel>(view.get(), "loadError");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->accessibleName().contains(QString::fromStdString(address)));
  // Within the step's width, and as high as its wrapped lines need.
  EXPECT_LE(error->mapTo(view.get(), QPoint(error->width(), 0)).x(), view->width());
  EXPECT_GE(error->height(), error->heightForWidth(error->width()));
  EXPECT_GT(error->height(), 2 * error->fontMetrics().height());
  EXPECT_NE(error->focusPolicy() & Qt::TabFocus, 0);
}

TEST_F(OnboardingViewTest, InItsDialogReturnPressesTheFocusedButtonElseNextOrFinish) {
  settings.setSelectedProviderType(LLMProviderPreference::openAI);
  settings.setOpenAIApiKey("sk-1");
  goTo(3);
  QDialog window;
  auto* layout = new QVBoxLayout(&window);
  auto* inWindow = new OnboardingView(
      environment, [this] { ++closes; }, &window);
  layout->addWidget(inWindow);
  QLineEdit* key = findVisible<QLineEdit>(inWindow, "apiKeyField");
  ASSERT_NE(key, nullptr);
  test::focusField(&window, key);
  QTest::keyClick(key, Qt::Key_Return);
  settle();
  EXPECT_EQ(onboarding.currentStep(), 4);
  // On a focused Back it goes back, and Back keeps the focus.
  inWindow->backButton()->setFocus();
  QTest::keyClick(inWindow->backButton(), Qt::Key_Return);
  settle();
  EXPECT_EQ(onboarding.currentStep(), 3);
  EXPECT_TRUE(inWindow->backButton()->hasFocus());
  // On the provider choice it goes on.
  inWindow->providerPicker()->focusChosen();
  settle();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  settle();
  EXPECT_EQ(onboarding.currentStep(), 4);
  inWindow->finishButton()->setFocus();
  QTest::keyClick(inWindow->finishButton(), Qt::Key_Enter);
  EXPECT_TRUE(onboarding.isOnboardingComplete());
  EXPECT_EQ(closes, 1);
}

TEST_F(OnboardingViewTest, FinishStoresCompletionThenCloses) {
  goTo(4);
  bool completeWhenClosed = false;
  OnboardingView finishing(environment,
                           [&] { completeWhenClosed = onboarding.isOnboardingComplete(); });
  finishing.finishButton()->click();
  EXPECT_TRUE(completeWhenClosed);
  EXPECT_EQ(defaults.boolean("isOnboardingComplete"), true);
  EXPECT_EQ(onboarding.currentStep(), 4);
}

}  // namespace
}  // namespace penwhisk
