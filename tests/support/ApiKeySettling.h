#pragma once

#include <chrono>

#include "QtTestApp.h"
#include "settings/SettingsManager.h"

namespace penwhisk {

/// Lets the key writer try every key it was given and hands its answers to this thread; false
/// when that did not happen within a few seconds.
inline bool settleApiKeys(SettingsManager& settings) {
  if (!settings.apiKeyWriter().waitUntilTried(std::chrono::seconds(5))) {
    return false;
  }
  return QtTestApp::processUntil([&] {
    for (const auto name : {SettingsManager::kOpenAIApiKeyName, SettingsManager::kClaudeApiKeyName,
                            SettingsManager::kGeminiApiKeyName}) {
      if (settings.apiKeySaveState(name).kind == ApiKeySaveState::Kind::pending) {
        return false;
      }
    }
    return true;
  });
}

}  // namespace penwhisk
