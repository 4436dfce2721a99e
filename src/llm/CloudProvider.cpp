/*
 * Shared behaviour of the cloud back ends: loading does nothing but re-announce its state, and a
 * JSON writer error in a request body becomes a ProviderError.
 */
#include "llm/CloudProvider.h"

#include <nlohmann/json.hpp>

namespace penwhisk {

void CloudProvider::load(LoadCompletion done) {
  emit loadStateChanged();
  done(std::nullopt);
}

std::variant<std::string, ProviderError> CloudProvider::writeBody(const nlohmann::json& body) {
  try {
    return body.dump();
  } catch (const nlohmann::json::exception& error) {
    return ProviderError("Penwhisk.JSONError", error.id, error.what());
  }
}

}  // namespace penwhisk
