// Stands in for the local back end while this build has none: every load fails and says why.
#include <QMetaObject>

#include "llm/LocalProviderFactory.h"

namespace penwhisk {
namespace {

ProviderError unavailableError() {
  return ProviderError("Penwhisk.LocalModel", 1,
                       "The local model back end is not available in this build.");
}

class UnavailableLocalProvider final : public LLMStreamProvider {
 public:
  ProviderLoadState loadState() const override { return m_state; }

  void load(LoadCompletion done) override {
    m_state = ProviderLoadState::failed(unavailableError());
    emit loadStateChanged();
    done(unavailableError());
  }

  TextStream generateStream(const std::string&, const std::string&) override {
    return TextStream::failed(unavailableError());
  }

 private:
  ProviderLoadState m_state = ProviderLoadState::loading();
};

}  // namespace

std::unique_ptr<LLMStreamProvider> createLocalProvider(LocalModel, const LocalProviderParameters&,
                                                       ModelDownload) {
  return std::make_unique<UnavailableLocalProvider>();
}

}  // namespace penwhisk
