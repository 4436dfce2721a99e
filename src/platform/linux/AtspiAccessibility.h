#pragma once

#include <chrono>
#include <memory>

#include "platform/Accessibility.h"

namespace penwhisk {

class DisplayScale;

/// The accessibility port on AT-SPI2 (libatspi). Every AT-SPI call runs on one worker thread
/// that owns glib's default main context; callers on any thread wait for an answer for a bound
/// only (`callBound`), and while a call that overran is still stuck in the other application
/// further calls fail at once with `cannotComplete` instead of queueing behind it. Focus comes
/// from focus and window-activation events, checked against the FOCUSED state before use, with
/// a walk of the application as the fallback. Text-inserted events reach their observers on
/// the main (Qt) thread through queued calls, so a GUI thread that waits for a paste never
/// waits on AT-SPI.
///
/// Frames come out in points (`scale` converts AT-SPI's X pixels; none: a point is a pixel).
///
/// Needs QT_NO_GLIB=1 in the process (Qt must not dispatch glib's default context).
class AtspiAccessibility final : public Accessibility {
 public:
  static constexpr std::chrono::milliseconds kDefaultCallBound{1000};

  explicit AtspiAccessibility(std::chrono::milliseconds callBound = kDefaultCallBound,
                              std::shared_ptr<const DisplayScale> scale = nullptr);
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  bool isProcessTrusted() override;
  bool isProcessTrustedWithPrompt() override;
  std::optional<ProcessId> processIdentifier(const ElementRef& element) override;
  AXResult<AXAttributeValue> copyAttributeValue(const ElementRef& element,
                                                const std::string& attribute) override;
  AXResult<AXAttributeValue> copyParameterizedAttributeValue(
      const ElementRef& element, const std::string& attribute,
      const AXAttributeValue& parameter) override;
  AXError setAttributeValue(const ElementRef& element, const std::string& attribute,
                            const AXAttributeValue& value) override;
  ObserverId observeTextInserted(const ElementRef& element, TextInsertedHandler handler) override;
  void removeTextInsertedObserver(ObserverId id) override;

 protected:
  ElementRef findApplicationElement(ProcessId pid) override;

 private:
  struct Core;
  std::shared_ptr<Core> m_core;
};

}  // namespace penwhisk
