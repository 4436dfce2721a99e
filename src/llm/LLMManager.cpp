#include "llm/LLMManager.h"

#include <QPointer>
#include <cstdio>

#include "base/Logger.h"
#include "llm/ClaudeProvider.h"
#include "llm/GeminiProvider.h"
#include "llm/LocalProviderFactory.h"
#include "llm/OpenAIProvider.h"
#include "settings/SettingsManager.h"

namespace penwhisk {

namespace {

bool isLoading(const ProviderLoadState& state) {
  return state.kind() == ProviderLoadState::Kind::loading ||
         state.kind() == ProviderLoadState::Kind::downloading;
}

}  // namespace

LLMManager& LLMManager::shared(ModelDownload atStart) {
  static LLMManager* instance =
      new LLMManager(SettingsManager::shared(), defaultProviderFactory, atStart);
  return *instance;
}

std::shared_ptr<LLMStreamProvider> LLMManager::defaultProviderFactory(LLMProviderPreference choice,
                                                                      SettingsManager& settings,
                                                                      ModelDownload download) {
  switch (choice) {
    case LLMProviderPreference::openAI:
      return std::make_shared<OpenAIProvider>(settings.openAIApiKey(), settings.openAIBaseDomain(),
                                              settings);
    case LLMProviderPreference::claude:
      return std::make_shared<ClaudeProvider>(settings.claudeApiKey(), settings);
    case LLMProviderPreference::gemini:
      return std::make_shared<GeminiProvider>(settings.geminiApiKey(), settings);
    case LLMProviderPreference::local:
      return createLocalProvider(settings.selectedLocalModel(), LocalProviderParameters{},
                                 download);
  }
  return nullptr;
}

LLMManager::LLMManager(SettingsManager& settings, ProviderFactory factory, ModelDownload atStart,
                       QObject* parent)
    : QObject(parent), m_settings(settings), m_factory(std::move(factory)) {
  connect(&m_settings, &SettingsManager::selectedProviderTypePublishedChanged, this,
          &LLMManager::onProviderChoice);
  // A provider keeps the key, model and address it was built with, so a key typed after the
  // provider was built would otherwise never reach a request until the next launch.
  connect(&m_settings, &SettingsManager::providerConfigurationChanged, this,
          &LLMManager::onProviderConfigurationChanged);
  m_configurationSettled.setSingleShot(true);
  m_configurationSettled.setInterval(kConfigurationSettleTime);
  connect(&m_configurationSettled, &QTimer::timeout, this, &LLMManager::rebuildForConfiguration);
  // The subscription delivers the current value at once.
  const LLMProviderPreference stored = m_settings.selectedProviderTypePublished();
  m_lastChoice = stored;
  switchProvider(stored, atStart);
}

LLMManager::~LLMManager() {
  disconnect(m_providerConnection);
}

void LLMManager::onProviderChoice(LLMProviderPreference choice) {
  if (m_lastChoice == choice) {
    return;
  }
  m_lastChoice = choice;
  // Moving through the choices downloads nothing: a download waits for the person to ask.
  switchProvider(choice, ModelDownload::onDiskOnly);
}

void LLMManager::onProviderConfigurationChanged() {
  // Several settings often change together (a picker and a key, the keys of a typed value):
  // one rebuild covers them once they have settled.
  m_configurationSettled.start();
}

void LLMManager::rebuildForConfiguration() {
  m_configurationSettled.stop();
  const LLMProviderPreference stored = m_settings.selectedProviderType();
  // The local back end does not read these settings; rebuilding it would reload the model.
  if (stored != LLMProviderPreference::local) {
    switchProvider(stored);
  }
}

std::shared_ptr<LLMStreamProvider> LLMManager::createProvider(LLMProviderPreference choice,
                                                              ModelDownload download) {
  std::shared_ptr<LLMStreamProvider> provider = m_factory(choice, m_settings, download);
  if (provider) {
    observeProvider(provider);
  }
  return provider;
}

void LLMManager::observeProvider(const std::shared_ptr<LLMStreamProvider>& provider) {
  std::weak_ptr<LLMStreamProvider> weak = provider;
  // Queued: the announcement is handled in a later turn of the main thread. Announcements
  // already queued when the provider is replaced are ignored by the identity check.
  m_providerConnection = connect(
      provider.get(), &LLMStreamProvider::loadStateChanged, this,
      [this, weak] {
        const auto current = weak.lock();
        if (current && current == m_provider) {
          setLoadState(current->loadState());
        }
      },
      Qt::QueuedConnection);
}

void LLMManager::switchProvider(LLMProviderPreference choice, ModelDownload download) {
  // The new provider reads the settings of this moment, so a pending rebuild is covered.
  m_configurationSettled.stop();
  logger().info("switching provider to " + std::string(rawValue(choice)));
  disconnect(m_providerConnection);
  m_providerConnection = {};

  QMetaObject::invokeMethod(
      this, [this, choice] { m_settings.setSelectedProviderType(choice); }, Qt::QueuedConnection);

  m_provider = createProvider(choice, download);
  setLoadState(m_provider ? m_provider->loadState() : ProviderLoadState::notLoaded());

  QMetaObject::invokeMethod(
      this,
      [this] {
        load([](std::optional<ProviderError> error) {
          if (error) {
            const std::string line = "Error loading new provider: " + error->description() + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
          }
        });
      },
      Qt::QueuedConnection);
}

void LLMManager::load(LLMStreamProvider::LoadCompletion done) {
  if (!m_provider) {
    QMetaObject::invokeMethod(
        this, [done] { done(LLMError::noProviderSelected()); }, Qt::QueuedConnection);
    return;
  }
  QPointer<LLMManager> self = this;
  m_provider->load([self, done](std::optional<ProviderError> error) {
    if (!error && self) {
      emit self->changed();
    }
    done(std::move(error));
  });
}

TextStream LLMManager::generateStream(const std::string& systemPrompt,
                                      const std::string& userPrompt) {
  // A request made right after typing a key must not go out with the one before it.
  if (m_configurationSettled.isActive()) {
    rebuildForConfiguration();
  }
  if (!m_provider) {
    return TextStream::failed(LLMError::noProviderSelected());
  }
  auto [stream, producer] = TextStream::make();
  // The provider current now serves the whole request, even if a switch replaces it meanwhile.
  QMetaObject::invokeMethod(
      this,
      [this, provider = m_provider, producer = producer, systemPrompt, userPrompt] {
        // A request made while the model still loads (as at start-up) waits for it rather than
        // failing at once with "model not loaded".
        whenNotLoading(provider, [this, provider, producer, systemPrompt,
                                  userPrompt](std::optional<ProviderError> loadError) {
          if (loadError) {
            producer.finish(std::move(*loadError));
            return;
          }
          if (!producer.isConsumed()) {
            return;  // cancelled before it was sent: nothing to ask for
          }
          // Cancelling this stream cancels the provider's, which aborts its request.
          provider->generateStream(systemPrompt, userPrompt).forwardTo(this, producer);
        });
      },
      Qt::QueuedConnection);
  return stream;
}

void LLMManager::whenNotLoading(const std::shared_ptr<LLMStreamProvider>& provider,
                                std::function<void(std::optional<ProviderError> loadError)> then) {
  if (provider != m_provider || !isLoading(m_loadState)) {
    then(std::nullopt);
    return;
  }
  // Every load ends in loaded or failed, announced through the mirror; a switch also announces.
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection =
      connect(this, &LLMManager::loadStateChanged, this,
              [this, provider, then = std::move(then), connection](const ProviderLoadState& state) {
                const bool current = provider == m_provider;
                if (current && isLoading(state)) {
                  return;
                }
                std::optional<ProviderError> loadError;
                if (current && state.kind() == ProviderLoadState::Kind::failed) {
                  loadError = state.error();
                }
                // Taken out first: disconnecting releases this lambda's captures.
                const auto proceed = then;
                disconnect(*connection);
                proceed(std::move(loadError));
              });
}

void LLMManager::setLoadState(ProviderLoadState state) {
  m_loadState = std::move(state);
  emit loadStateChanged(m_loadState);
}

}  // namespace penwhisk
