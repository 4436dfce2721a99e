#pragma once

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <optional>

#include "llm/ProviderLoadState.h"
#include "settings/ModelChoices.h"
#include "ui/FormPage.h"
#include "ui/UiEnvironment.h"

namespace penwhisk {

class SegmentedControl;

/// The LLM Provider page: the back-end choice and, for the chosen one, its model, API key and
/// base address, or the local model with its download and load state. Everything is stored at
/// once; the page keeps no state of its own.
class ProviderPage final : public FormPage {
  Q_OBJECT

 public:
  explicit ProviderPage(const UiEnvironment& environment, QWidget* parent = nullptr);

  SegmentedControl* providerPicker() const { return m_picker; }
  FormSection* section() const { return m_section; }

  /// "Downloading: " with the completed percentage, its fraction dropped.
  static QString downloadText(double fractionCompleted);

 private:
  void rebuild();
  void buildOpenAI();
  void buildClaude();
  void buildGemini();
  void buildLocal();
  void startLocalReload();
  void updateDownload();
  /// Gives the focus that a rebuild took from a row to its successor.
  void restoreFocus();

  UiEnvironment m_env;
  FormSection* m_section = nullptr;
  SegmentedControl* m_picker = nullptr;
  LLMProviderPreference m_shownChoice = LLMProviderPreference::openAI;
  ProviderLoadState::Kind m_shownLoadKind = ProviderLoadState::Kind::notLoaded;
  QTimer m_downloadTimer;
  QPointer<QLabel> m_downloadText;
  QPointer<QProgressBar> m_downloadBar;
  /// The object name of the control that had the focus when its row was rebuilt.
  std::optional<QString> m_focusAfterRebuild;
  /// The tenth of the download last told to screen readers.
  int m_announcedTenth = -1;
};

}  // namespace penwhisk
