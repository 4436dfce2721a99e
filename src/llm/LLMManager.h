#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "llm/LLMStreamProvider.h"
#include "llm/LocalProviderFactory.h"
#include "settings/ModelChoices.h"

namespace penwhisk {

class SettingsManager;

/// Owns the one back end in use. Follows the provider choice of the settings store (repeated
/// values removed), builds and loads the chosen provider, mirrors its load state and forwards
/// every generation request to it. Lives on the main thread; every member is called there.
class LLMManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(penwhisk::ProviderLoadState loadState READ loadState NOTIFY loadStateChanged)

 public:
  /// How long the cloud settings must stay unchanged before the provider is rebuilt for them: a
  /// key typed into a field changes the setting at every keystroke.
  static constexpr std::chrono::milliseconds kConfigurationSettleTime{500};

  /// Builds the provider for a choice from the settings of the moment (not yet observed); the
  /// local back end downloads its model only where `download` allows it.
  using ProviderFactory = std::function<std::shared_ptr<LLMStreamProvider>(
      LLMProviderPreference, SettingsManager&, ModelDownload download)>;

  /// The instance of the process; the first use builds and starts loading the stored choice,
  /// which may download a local model only where `atStart` allows it.
  static LLMManager& shared(ModelDownload atStart = ModelDownload::onDiskOnly);

  /// The real back ends: OpenAI-compatible, Anthropic, Gemini and the local one.
  static std::shared_ptr<LLMStreamProvider> defaultProviderFactory(LLMProviderPreference choice,
                                                                   SettingsManager& settings,
                                                                   ModelDownload download);

  /// Builds and starts loading the stored choice; a local model of that choice may go on
  /// downloading only where `atStart` allows it (a person who asked for it before).
  explicit LLMManager(SettingsManager& settings, ProviderFactory factory = defaultProviderFactory,
                      ModelDownload atStart = ModelDownload::onDiskOnly, QObject* parent = nullptr);
  ~LLMManager() override;

  /// Mirror of the current provider's load state; `notLoaded` before any provider.
  ProviderLoadState loadState() const { return m_loadState; }
  /// The current provider; null only until the first switch.
  LLMStreamProvider* provider() const { return m_provider.get(); }

  /// A new provider for `choice`, built from the current settings and observed.
  std::shared_ptr<LLMStreamProvider> createProvider(LLMProviderPreference choice,
                                                    ModelDownload download);
  /// Mirrors the load state of `provider` after each of its announcements (in a later turn).
  void observeProvider(const std::shared_ptr<LLMStreamProvider>& provider);
  /// Records the choice, replaces the provider and starts loading it. A switch a person asked
  /// for (Load, Retry, Download) may download a local model; following the stored choice (a
  /// picker moved, the start) loads only a model already on disk.
  void switchProvider(LLMProviderPreference choice,
                      ModelDownload download = ModelDownload::allowed);
  /// Loads the current provider; `done` gets nothing on success or the error, on this thread.
  void load(LLMStreamProvider::LoadCompletion done);
  /// The current provider's stream, passed on from the main thread; cancelling it cancels the
  /// provider's stream (and so its request). While that provider is still loading (a local
  /// model being read or downloaded), the request waits for the load and then goes to it; when
  /// that load fails, the stream ends with the load's error.
  TextStream generateStream(const std::string& systemPrompt, const std::string& userPrompt);

 signals:
  /// The published load state was assigned (also to an equal value).
  void loadStateChanged(penwhisk::ProviderLoadState state);
  /// Announced when `load()` has finished loading the provider.
  void changed();

 private:
  void onProviderChoice(LLMProviderPreference choice);
  void onProviderConfigurationChanged();
  void rebuildForConfiguration();
  void setLoadState(ProviderLoadState state);
  /// Calls `then` once `provider` has no load in progress: at once when it is not current or not
  /// loading, else when the mirrored state leaves loading and downloading (with the load's error
  /// when it failed) or a switch replaces it.
  void whenNotLoading(const std::shared_ptr<LLMStreamProvider>& provider,
                      std::function<void(std::optional<ProviderError> loadError)> then);

  SettingsManager& m_settings;
  ProviderFactory m_factory;
  ProviderLoadState m_loadState;
  std::shared_ptr<LLMStreamProvider> m_provider;
  QMetaObject::Connection m_providerConnection;
  std::optional<LLMProviderPreference> m_lastChoice;
  QTimer m_configurationSettled;
};

}  // namespace penwhisk
