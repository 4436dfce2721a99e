#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/AccessibilityTypes.h"
#include "platform/Element.h"

namespace penwhisk {

/// The accessibility interface to other applications' user-interface elements, in the
/// vocabulary of attribute names ("AXRole", "AXValue", "AXSelectedTextRange", "AXFrame",
/// "AXChildren", "AXParent", "AXFocusedUIElement", "AXFocusedWindow", "AXTitle", "AXFocused",
/// "AXSelectedText", "AXSubrole") and parameterized attributes ("AXBoundsForRange").
///
/// Every call is answered by the other application and may take a bounded time: the Linux
/// adapter makes all calls on one worker thread and fails a call that runs out of time with
/// `AXError::cannotComplete`. Calls may come from any thread. Frames and bounds are top-left
/// screen coordinates (y grows downward from the top of the first screen); text positions are
/// characters (grapheme clusters) of the element's text. A password field reports the role or
/// subrole "AXSecureTextField", and its text is never given: its "AXValue" and
/// "AXSelectedText" fail (the core does not ask for them either).
class Accessibility {
 public:
  using ProcessId = std::int64_t;
  using ObserverId = std::uint64_t;
  using TextInsertedHandler = std::function<void(const TextInsertion&)>;

  virtual ~Accessibility() = default;

  /// Whether this process may use the interface (AXIsProcessTrusted).
  virtual bool isProcessTrusted() = 0;
  /// Asks the system to let this process use the interface, prompting the user when it may
  /// not yet; the answer is whether it may now (AXIsProcessTrustedWithOptions with prompt).
  virtual bool isProcessTrustedWithPrompt() = 0;

  /// Whether `pid` is this process. The interface never asks it anything: only this process's
  /// main thread answers for its windows, and that thread may be the one waiting for the answer.
  /// Callers ask it only to tell that case apart.
  static bool isOwnProcess(ProcessId pid);

  /// The element of the running application with this process id; null when there is none,
  /// and for this process.
  ElementRef applicationElement(ProcessId pid) {
    return isOwnProcess(pid) ? nullptr : findApplicationElement(pid);
  }
  /// The process id of the application that owns the element.
  virtual std::optional<ProcessId> processIdentifier(const ElementRef& element) = 0;

  /// Reads one attribute. Success with std::monostate: the attribute holds no value.
  virtual AXResult<AXAttributeValue> copyAttributeValue(const ElementRef& element,
                                                        const std::string& attribute) = 0;
  /// Reads one parameterized attribute, e.g. "AXBoundsForRange" with an AXValue holding a range.
  virtual AXResult<AXAttributeValue> copyParameterizedAttributeValue(
      const ElementRef& element, const std::string& attribute,
      const AXAttributeValue& parameter) = 0;
  /// Sets one attribute, e.g. "AXSelectedTextRange" to an AXValue holding a range.
  virtual AXError setAttributeValue(const ElementRef& element, const std::string& attribute,
                                    const AXAttributeValue& value) = 0;

  /// Calls `handler` on the main thread each time text is inserted into `element` (by anyone),
  /// until the observer is removed. Insertion waits for this before restoring the pasteboard.
  virtual ObserverId observeTextInserted(const ElementRef& element,
                                         TextInsertedHandler handler) = 0;
  virtual void removeTextInsertedObserver(ObserverId id) = 0;

 protected:
  /// `applicationElement` for another process.
  virtual ElementRef findApplicationElement(ProcessId pid) = 0;
};

}  // namespace penwhisk
