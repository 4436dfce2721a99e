#pragma once

#include <QObject>

namespace penwhisk {

class UserDefaults;

/// Whether the first-run onboarding has been completed (kept across launches) and which of its
/// steps is shown (starts at 1 at every launch, never stored). Used on the main thread.
class OnboardingManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isOnboardingComplete READ isOnboardingComplete WRITE setIsOnboardingComplete
                 NOTIFY isOnboardingCompleteChanged)
  Q_PROPERTY(int currentStep READ currentStep WRITE setCurrentStep NOTIFY currentStepChanged)

 public:
  static constexpr const char* kIsOnboardingCompleteKey = "isOnboardingComplete";

  /// The instance of the process, created on first use from `platformServices()`.
  static OnboardingManager& shared();

  explicit OnboardingManager(UserDefaults& defaults, QObject* parent = nullptr);

  bool isOnboardingComplete() const { return m_isOnboardingComplete; }
  /// Writes the value to user defaults on every assignment.
  void setIsOnboardingComplete(bool value);
  int currentStep() const { return m_currentStep; }
  void setCurrentStep(int value);

 signals:
  void isOnboardingCompleteChanged(bool value);
  void currentStepChanged(int value);

 private:
  UserDefaults& m_defaults;
  bool m_isOnboardingComplete = false;
  int m_currentStep = 1;
};

}  // namespace penwhisk
