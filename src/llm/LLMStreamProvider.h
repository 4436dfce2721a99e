#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "llm/LLMError.h"
#include "llm/ProviderLoadState.h"
#include "llm/TextStream.h"

namespace penwhisk {

/// A language-model back end. It lives on the main thread: `loadState`, `load()` and the
/// signal belong there. The manager owns it and may destroy it (on the main thread) at any switch,
/// while its loads and streams still run; work on other threads therefore keeps what it needs in
/// objects of its own (shared state, copies), never in the provider.
class LLMStreamProvider : public QObject {
  Q_OBJECT

 public:
  using LoadCompletion = std::function<void(std::optional<ProviderError> error)>;

  explicit LLMStreamProvider(QObject* parent = nullptr) : QObject(parent) {}
  ~LLMStreamProvider() override = default;

  /// The current load state; read on the main thread.
  virtual ProviderLoadState loadState() const = 0;

  /// Makes the provider ready. Called on the main thread; returns at once and calls `done` later
  /// on the main thread with nothing on success or with the error. Heavy work runs off the main
  /// thread; every change of `loadState` is made on the main thread and followed by
  /// `loadStateChanged()`.
  virtual void load(LoadCompletion done) = 0;

  /// Starts one independent request and returns at once its stream of text pieces. May be called
  /// from any thread. The request runs to its end even when the consumer goes away.
  virtual TextStream generateStream(const std::string& systemPrompt,
                                    const std::string& userPrompt) = 0;

 signals:
  /// Announces (on the main thread) that the published state was assigned, also to the same value.
  void loadStateChanged();
};

}  // namespace penwhisk
