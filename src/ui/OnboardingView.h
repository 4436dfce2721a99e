#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "llm/LocalProviderFactory.h"
#include "llm/ProviderLoadState.h"
#include "settings/ModelChoices.h"
#include "ui/SegmentedControl.h"
#include "ui/UiEnvironment.h"

namespace penwhisk {

class SloganView;

/// The first-run window's content: the header with the animated slogan, then four steps
/// (welcome, accessibility permission, back end with its key or local model, all set) with
/// Back, Next and Finish. Finish marks onboarding complete and calls `onClose`.
class OnboardingView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 450;
  static constexpr int kHeight = 750;

  OnboardingView(const UiEnvironment& environment, std::function<void()> onClose,
                 QWidget* parent = nullptr);

  QPushButton* backButton() const { return m_back; }
  QPushButton* nextButton() const { return m_next; }
  QPushButton* finishButton() const { return m_finish; }
  QLabel* stepTitle() const { return m_title; }
  SegmentedControl* providerPicker() const { return m_providerPicker; }
  SloganView* slogan() const { return m_slogan; }
  /// The gating rule of Next for the current values.
  bool isNextEnabled() const;
  /// What downloads, its size and how far it got: "<model>: 1.2 GB of 4.3 GB", or a percentage
  /// while the size is not known.
  static QString downloadDetail(const DownloadProgress* progress, double fraction);
  /// The usual size; on a smaller screen the window is smaller and the steps scroll.
  QSize sizeHint() const override { return {kWidth, kHeight}; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildHeader(QWidget* parent);
  void rebuildStep();
  void focusAfterRebuild(QWidget* content);
  /// Gives the focus to the first control of `content` that takes it; false when none does.
  bool focusFirstControl(QWidget* content);
  void scrollToStep();
  void animateIn(QWidget* content);
  void buildPermissionRow(QVBoxLayout* layout);
  void buildProviderBlock(QVBoxLayout* layout);
  void updateNavigation();
  void updateDownload();
  void updateLocalStatus();
  void showKeepingFocus(QWidget* row, bool shown);
  /// Builds the local back end anew for the stored model; only `allowed` may download.
  void reloadLocal(ModelDownload download);
  void finish();

  UiEnvironment m_env;
  std::function<void()> m_onClose;
  SloganView* m_slogan = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_stepHolder = nullptr;
  QVBoxLayout* m_stepLayout = nullptr;
  QPointer<QWidget> m_stepContent;
  int m_shownStep = 0;
  QLabel* m_title = nullptr;
  QPointer<SegmentedControl> m_providerPicker;
  LLMProviderPreference m_shownChoice = LLMProviderPreference::openAI;
  QPointer<QComboBox> m_localModelPicker;
  /// Shown while the chosen model is not on disk: its Download.
  QPointer<QWidget> m_downloadOffer;
  QPointer<QProgressBar> m_downloadBar;
  QPointer<QLabel> m_downloadDetail;
  QPointer<QWidget> m_downloadRow;
  /// The failed load's line and its Retry (local back end).
  QPointer<QWidget> m_failureRow;
  QPointer<QLabel> m_failureText;
  QPushButton* m_back;
  QPushButton* m_next;
  QPushButton* m_finish;
  QTimer m_downloadTimer;
  /// What screen readers were last told of the load: its state, the download's tenth.
  ProviderLoadState::Kind m_announcedLoadKind = ProviderLoadState::Kind::notLoaded;
  int m_announcedTenth = -1;
};

}  // namespace penwhisk
