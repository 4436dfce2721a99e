#include "llm/local/LocalLLMProvider.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <map>
#include <string>
#include <thread>

#include "base/Logger.h"
#include "llm/AnswerText.h"
#include "llm/MainThread.h"
#include "llm/local/LocalProviderText.h"
#include "runtime/hub/HubError.h"
#include "runtime/model/LoadError.h"
#include "runtime/tokenizer/StreamingDecoder.h"
#include "runtime/tokenizer/TokenizerError.h"

namespace penwhisk {
namespace {

// Errors of the runtime reach the views unchanged: their own text under a domain of their kind.
ProviderError runtimeError(const std::exception& error) {
  const char* domain = "Penwhisk.LocalModel";
  if (dynamic_cast<const runtime::HubError*>(&error) != nullptr) {
    domain = "Penwhisk.HubError";
  } else if (dynamic_cast<const runtime::LoadError*>(&error) != nullptr) {
    domain = "Penwhisk.ModelLoadError";
  } else if (dynamic_cast<const runtime::TokenizerError*>(&error) != nullptr ||
             dynamic_cast<const runtime::ChatTemplateError*>(&error) != nullptr) {
    domain = "Penwhisk.TokenizerError";
  }
  return ProviderError(domain, 1, error.what());
}

// Hands `done` its result on the main thread even when the provider is gone by then.
void completeOnMainThread(LLMStreamProvider::LoadCompletion done,
                          std::optional<ProviderError> error) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [done = std::move(done), error = std::move(error)] { done(error); }, Qt::QueuedConnection);
}

}  // namespace

LocalLLMProvider::LocalLLMProvider(runtime::LocalModelSpec modelConfiguration,
                                   runtime::GenerationSettings generateParameters, int maxTokens,
                                   Runtime runtime, ModelDownload download)
    : m_modelConfiguration(std::move(modelConfiguration)),
      m_generateParameters(generateParameters),
      m_maxTokens(maxTokens),
      m_download(download),
      m_runtime(std::move(runtime)) {}

LocalLLMProvider::~LocalLLMProvider() {
  // The person moved away from this model: its download ends, what came is kept.
  m_stop.request_stop();
}

std::shared_ptr<runtime::LoadedModel> LocalLLMProvider::modelContainer() const {
  const std::lock_guard lock(m_containerMutex);
  return m_modelContainer;
}

void LocalLLMProvider::setModelContainer(std::shared_ptr<runtime::LoadedModel> model) {
  const std::lock_guard lock(m_containerMutex);
  m_modelContainer = std::move(model);
}

std::optional<ProviderError> LocalLLMProvider::loadFailure() const {
  const std::lock_guard lock(m_containerMutex);
  return m_loadFailure;
}

void LocalLLMProvider::setLoadState(ProviderLoadState state) {
  {
    const std::lock_guard lock(m_containerMutex);
    m_loadFailure = state.error();
  }
  m_loadState = std::move(state);
  emit loadStateChanged();
}

void LocalLLMProvider::load(LoadCompletion done) {
  setLoadState(ProviderLoadState::loading());
  const MainThreadGuard guard(this);
  LocalLLMProvider* const provider = this;  // touched only in guarded main-thread work
  const runtime::LocalModelSpec modelSpec = m_modelConfiguration;
  const Runtime operations = m_runtime;
  // One progress object per load: its fraction moves while the state shows it.
  const auto progress = std::make_shared<DownloadProgress>(modelSpec.modelDisplayName());
  const ModelDownload download = m_download;
  std::stop_token stop = m_stop.get_token();

  std::thread([guard, provider, modelSpec, operations, progress, download, stop,
               done = std::move(done)] {
    try {
      const runtime::HubClient client;  // public endpoint (HF_ENDPOINT), documents folder
      std::shared_ptr<runtime::LoadedModel> model;
      if (download == ModelDownload::onDiskOnly) {
        // Nothing is fetched that the person did not ask for: a model not complete on disk
        // waits for a download to be asked.
        model = operations.loadDownloadedModel(client, modelSpec);
        if (!model) {
          logger().info(modelSpec.modelDisplayName() + " is not downloaded yet");
          guard.post([provider] { provider->setLoadState(ProviderLoadState::notLoaded()); });
          completeOnMainThread(
              done, ProviderError("Penwhisk.LocalModel", 1,
                                  modelSpec.modelDisplayName() + " is not downloaded yet"));
          return;
        }
        logger().info("Loading " + modelSpec.printedId());
        runtime::setCacheLimit(kCacheLimitBytes);
      } else {
        logger().info("Loading " + modelSpec.printedId());
        runtime::setCacheLimit(kCacheLimitBytes);
        // A line for each tenth of the download: the hub reports far more often than that.
        int loggedTenth = -1;
        const auto onProgress = [&](double fraction, uint64_t totalBytes) {
          progress->setFractionCompleted(fraction);
          progress->setTotalBytes(totalBytes);
          const int tenth = downloadPercent(fraction) / 10;
          const bool logged = tenth != loggedTenth;
          loggedTenth = tenth;
          guard.post([provider, modelSpec, progress, fraction, logged] {
            if (logged) {
              logger().info(downloadingLogLine(modelSpec, fraction));
            }
            provider->setLoadState(fraction < 1.0 ? ProviderLoadState::downloading(progress)
                                                  : ProviderLoadState::loading());
          });
        };
        model = operations.loadLocalModel(client, modelSpec, onProgress, stop);
      }
      const int64_t parameters =
          model->withLoadedModel([&](runtime::Model& m, const runtime::Tokenizer&) {
            return operations.countModelParameters(m);
          });
      guard.post([provider, modelSpec, model, parameters] {
        logger().info(loadedLogLine(modelSpec, parameters));
        provider->setModelContainer(model);
        provider->setLoadState(ProviderLoadState::loaded());
      });
      completeOnMainThread(done, std::nullopt);
    } catch (const runtime::HubStoppedError&) {
      logger().info("Stopped downloading " + modelSpec.modelDisplayName() +
                    "; what was downloaded is kept for the next time");
      completeOnMainThread(
          done, ProviderError("Penwhisk.HubError", 1,
                              "The download of " + modelSpec.modelDisplayName() + " was stopped"));
    } catch (const std::exception& exception) {
      const ProviderError error = runtimeError(exception);
      guard.post([provider, error] {
        logger().info("Failed to load model: " + error.description());
        provider->setLoadState(ProviderLoadState::failed(error));
      });
      completeOnMainThread(done, error);
    }
  }).detach();
}

TextStream LocalLLMProvider::generateStream(const std::string& systemPrompt,
                                            const std::string& userPrompt) {
  auto [stream, producer] = TextStream::make();
  std::thread([producer = producer, container = modelContainer(), failure = loadFailure(),
               systemPrompt, userPrompt, settings = m_generateParameters,
               eos = m_modelConfiguration.extraEosTokenIds, maxTokens = m_maxTokens,
               generate = m_runtime.generateTokens] {
    if (!container) {
      // After a failed load the person reads why it failed, not a generic failure code.
      producer.finish(failure ? *failure : ProviderError(LLMError::modelNotLoaded()));
      return;
    }
    try {
      const std::vector<std::map<std::string, std::string>> messages = {
          {{"role", "user"}, {"content", localPromptText(systemPrompt, userPrompt)}}};
      const std::vector<int> promptTokens =
          container->withLoadedModel([&](runtime::Model&, const runtime::Tokenizer& tokenizer) {
            return tokenizer.applyChatTemplate(messages);
          });
      runtime::seedRandom(millisecondsSinceReferenceDate(std::chrono::system_clock::now()));
      // A consumer that goes away (Escape, a new run) stops the run at once, also in the middle
      // of a long prompt, and so frees the model for the next one.
      std::stop_source cancel;
      producer.onCancel([cancel]() mutable { cancel.request_stop(); });
      container->withLoadedModel([&](runtime::Model& model, const runtime::Tokenizer& tokenizer) {
        // Decoding token by token would cut characters whose bytes span two tokens; the
        // streaming decoder passes on whole characters and carries the rest to the next token.
        runtime::StreamingDecoder decoder(tokenizer);
        generate(
            promptTokens, settings, model, eos,
            [&](const std::vector<int>& tokens) {
              // A consumer that has gone away (Escape, a new run) frees the model at once.
              if (tokens.size() >= static_cast<std::size_t>(std::max(maxTokens, 0)) ||
                  !producer.isConsumed()) {
                return runtime::GenerateDisposition::stop;
              }
              std::string piece = answerText(decoder.push(tokens.back()));
              if (!piece.empty()) {
                producer.yield(std::move(piece));
              }
              return runtime::GenerateDisposition::more;
            },
            cancel.get_token());
        std::string tail = answerText(decoder.flush());
        if (!tail.empty()) {
          producer.yield(std::move(tail));
        }
      });
      producer.finish();
    } catch (const std::exception& exception) {
      producer.finish(runtimeError(exception));
    }
  }).detach();
  return stream;
}

}  // namespace penwhisk
