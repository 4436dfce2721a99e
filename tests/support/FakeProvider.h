/*
 * Stands in for an LLM provider so that a test can set its load state, hold or fail its loads, and
 * feed its streams by hand. load counts each call and either finishes at once or parks the
 * completion in heldLoad. Every generateStream call records its prompt pair and keeps the producer
 * end, which the test uses to write text.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "llm/LLMStreamProvider.h"
#include "settings/ModelChoices.h"

namespace penwhisk::test {

/// A provider whose state, load and streams the test drives.
class FakeProvider final : public LLMStreamProvider {
 public:
  FakeProvider(LLMProviderPreference choice, std::string key)
      : choice(choice), key(std::move(key)) {}

  ProviderLoadState loadState() const override { return state; }
  void load(LoadCompletion done) override {
    ++loads;
    // With holdLoad set, the completion waits here until the test calls
    // finishLoad(std::move(heldLoad)).
    if (holdLoad) {
      heldLoad = std::move(done);
      return;
    }
    finishLoad(std::move(done));
  }
  /// Ends a load: loaded, or failed with `loadError`.
  void finishLoad(LoadCompletion done) {
    // The state changes and loadStateChanged is emitted before the completion is called, so a
    // caller that reads loadState inside done sees the final state.
    if (loadError) {
      setState(ProviderLoadState::failed(*loadError));
    } else {
      setState(ProviderLoadState::loaded());
    }
    done(loadError);
  }
  TextStream generateStream(const std::string& systemPrompt,
                            const std::string& userPrompt) override {
    prompts.emplace_back(systemPrompt, userPrompt);
    // Only the producer is kept, and producers[i] feeds the stream returned by the i-th call.
    auto [stream, producer] = TextStream::make();
    producers.push_back(producer);
    return stream;
  }
  void setState(ProviderLoadState next) {
    state = std::move(next);
    emit loadStateChanged();
  }

  LLMProviderPreference choice;
  std::string key;
  ProviderLoadState state = ProviderLoadState::loading();
  std::optional<ProviderError> loadError;
  bool holdLoad = false;  // the load stays under way until the test calls finishLoad(heldLoad)
  LoadCompletion heldLoad;
  int loads = 0;
  std::vector<std::pair<std::string, std::string>> prompts;
  std::vector<TextStreamProducer> producers;
};

}  // namespace penwhisk::test
