#pragma once

#include <atspi/atspi.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/AccessibilityTypes.h"
#include "platform/Geometry.h"

/// Thin wrappers of libatspi calls for the AT-SPI worker: owned errors and strings, children,
/// extents, and the role names of the core's vocabulary.
namespace penwhisk::atspicalls {

/// Owns the GError of one libatspi call.
class CallError final {
 public:
  CallError() = default;
  ~CallError() { clear(); }
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;

  GError** out() {
    clear();
    return &m_error;
  }
  explicit operator bool() const { return m_error != nullptr; }
  /// The code the core knows: a call that ran out of time cannot complete; an application or
  /// object that is gone is an invalid element; anything else is a plain failure.
  AXError code() const;

 private:
  void clear();
  GError* m_error = nullptr;
};

/// Takes over a string libatspi allocated; "" for null.
std::string takeString(gchar* s);
/// The identity of an accessible on the bus: connection name and object path.
std::string keyOf(AtspiAccessible* a);
bool sameApplication(AtspiAccessible* a, AtspiAccessible* b);

std::optional<AtspiRole> roleOf(AtspiAccessible* a, CallError& err);
/// The toolkit of the element's application ("gtk", "Qt", …; "" when unknown). libatspi keeps
/// it per application once it has been answered.
std::string toolkitName(AtspiAccessible* a);
/// Whether the element's application speaks AT-SPI through Qt's bridge.
bool isQtToolkit(AtspiAccessible* a);
/// Whether the element's application runs GTK 4 or later. GTK 4 places its geometry in its own
/// window only: it has no screen coordinates, refuses them for text and answers window
/// coordinates for components whatever is asked; the extents below are then relative to the
/// top-left of the window's content.
bool isGtk4Toolkit(AtspiAccessible* a);
bool implementsText(AtspiAccessible* a);
bool implementsComponent(AtspiAccessible* a);

/// Children with a reference each (at most a thousand: a huge list or table would otherwise
/// make every walk as slow as the application's biggest view).
std::vector<AtspiAccessible*> childrenOf(AtspiAccessible* a, CallError& err);
void unrefAll(std::vector<AtspiAccessible*>& list);

/// Extents of the element (screen, or window for `isGtk4Toolkit`), or nothing when it has no
/// component interface.
std::optional<Rect> componentRect(AtspiAccessible* a, CallError& err);
/// Extents (as the element's) of the character at toolkit offset `offset`; nothing when empty.
std::optional<Rect> characterRect(AtspiAccessible* a, gint offset);
/// Extents (as the element's) as the toolkit answers "range extents" of offsets (from, to): nothing
/// when empty. Qt unites the characters from..to with the end included (see `AtspiReader`).
std::optional<Rect> rangeRect(AtspiAccessible* a, gint from, gint to);

/// Asks the element's text to add the selection [from, to) and does not wait for an answer
/// (GTK 4.8 makes the selection but never answers); false when it could not be sent.
bool addSelectionUnanswered(AtspiAccessible* a, gint from, gint to);

/// The core's role for an AT-SPI role whose mapping needs no further look ("AXUnknown" for
/// roles the core has no name for).
std::string roleName(AtspiRole role);
bool isWindowLike(AtspiRole role);

}  // namespace penwhisk::atspicalls
