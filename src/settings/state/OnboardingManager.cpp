/*
 * Keeps the onboarding-complete flag in user defaults and the current step in memory only. The
 * shared instance is built on first use and throws if user defaults are not set up yet.
 */
#include "settings/state/OnboardingManager.h"

#include <stdexcept>

#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"

namespace penwhisk {

OnboardingManager& OnboardingManager::shared() {
  static OnboardingManager* instance = [] {
    UserDefaults* defaults = platformServices().userDefaults;
    if (defaults == nullptr) {
      throw std::logic_error("OnboardingManager::shared() used before the platform was set up");
    }
    return new OnboardingManager(*defaults);
  }();
  return *instance;
}

OnboardingManager::OnboardingManager(UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults) {
  // A flag that was never stored reads as false.
  m_isOnboardingComplete = m_defaults.boolean(kIsOnboardingCompleteKey).value_or(false);
}

void OnboardingManager::setIsOnboardingComplete(bool value) {
  // This setter, like `setCurrentStep`, emits its signal even when the value is unchanged.
  m_isOnboardingComplete = value;
  m_defaults.set(kIsOnboardingCompleteKey, value);
  emit isOnboardingCompleteChanged(value);
}

void OnboardingManager::setCurrentStep(int value) {
  m_currentStep = value;
  emit currentStepChanged(value);
}

}  // namespace penwhisk
