#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/AccessibilityTypes.h"
#include "platform/linux/AtspiCache.h"
#include "platform/linux/AtspiElement.h"
#include "platform/linux/SelectionCheck.h"

namespace penwhisk {

class AtspiWorker;
class DisplayScale;
namespace x11 {
class XcbConnection;
}

/// The attribute vocabulary of the core answered from libatspi: roles and states, the text,
/// component and selection interfaces, and the focus. Runs on the AT-SPI worker only (every
/// call is a D-Bus round trip to the other application, bounded by libatspi's time-out).
///
/// Positions are characters (grapheme clusters) outward and the toolkit's units (code points
/// for GTK, UTF-16 for Qt) inward; frames are top-left screen coordinates, in X pixels inward and
/// in points outward (`scale`; none: a point is a pixel). A caret offset of -1 ("no caret")
/// stays -1. A password field's text is never read: its range, bounds and selection work on its
/// offsets alone, which then stand for characters.
class AtspiReader final {
 public:
  explicit AtspiReader(std::weak_ptr<AtspiWorker> worker,
                       std::shared_ptr<const DisplayScale> scale = nullptr);
  ~AtspiReader();
  AtspiReader(const AtspiReader&) = delete;
  AtspiReader& operator=(const AtspiReader&) = delete;

  /// Wraps a reference the caller owns (takes it over); null for null.
  ElementRef wrap(AtspiAccessible* accessible) const;

  ElementRef applicationElement(std::int64_t pid);
  std::optional<std::int64_t> processIdentifier(const AtspiElement& element);

  AXResult<AXAttributeValue> read(const AtspiElement& element, const std::string& attribute);
  AXResult<AXAttributeValue> readParameterized(const AtspiElement& element,
                                               const std::string& attribute,
                                               const AXAttributeValue& parameter);
  AXError write(const AtspiElement& element, const std::string& attribute,
                const AXAttributeValue& value);

  /// The element's text with what its toolkit reports of its selection and caret, read
  /// afresh; nothing for a password field or without a text interface (then `error` says
  /// why).
  std::optional<std::pair<std::shared_ptr<const TextOffsets>, ReportedSelection>> reportedSelection(
      const AtspiElement& element, AXError& error);

  /// Gecko answers an element's geometry only once asked for it: its first answers are empty
  /// while the page sends its layout over (the frame and the text's extents each). The first
  /// time for each element (its focus or first geometry read), asks again from the worker's
  /// loop between calls until it is answered (a bounded number of times), never holding a
  /// call up.
  void primeGeckoGeometry(AtspiAccessible* a);
  /// Whether the element is still being asked for its first geometry.
  bool geckoGeometryPending(AtspiAccessible* a) const;
  /// Called on the worker when asking for a first geometry ends, answered or not.
  void onGeckoGeometryPrimed(std::function<void()> handler);
  /// The element that last reported gaining the focus (object:state-changed:focused).
  void focusGained(AtspiAccessible* accessible);
  /// The same, for the editable text that last gained the focus: an application may move
  /// the focus about for a moment and leave it claimed by a panel as well (Firefox as a key
  /// grab comes and goes), while the field still holds it and takes the keys.
  void rememberEditableFocus(AtspiAccessible* accessible);
  /// A window came to the front (window:activate): finds its focused element.
  void windowActivated(AtspiAccessible* window);
  /// A window was activated, deactivated, opened or closed: the focused windows found lately
  /// no longer hold.
  void windowsChanged();
  /// The text of `source` changed at toolkit offset `offset` over `length` units; the
  /// insertion in characters of the current text, or nothing when it cannot be read.
  std::optional<TextInsertion> insertionOf(AtspiAccessible* source, std::int64_t offset,
                                           std::int64_t length);

  /// The process of the element's application (asks the bus, never the application; once per
  /// application).
  std::optional<std::int64_t> pidOf(AtspiAccessible* a);

  /// The role in the core's vocabulary ("AXTextField", "AXTextArea", "AXWindow", …); ""
  /// when it cannot be read.
  std::string role(AtspiAccessible* accessible);
  /// Something about the element changed (one of its events arrived): reads start afresh.
  void changed(AtspiAccessible* accessible);

 private:
  /// The element that holds the caret of a focused `field` (a reference taken over, one
  /// returned): the field, or in rich text the block around the caret's line, followed
  /// through the embedded objects of its text. Reads, the double-slash check and insertion
  /// then work on that line where it is.
  AtspiAccessible* caretHolder(AtspiAccessible* field);
  /// `found`, or the editable text that last gained the focus in the same application where
  /// it still claims the focus and `found` is no editable text.
  ElementRef editableInstead(const ElementRef& found, const AtspiElement& application);
  bool isPassword(AtspiAccessible* accessible);
  bool isEditableText(AtspiAccessible* accessible);
  void forgetApplications();
  ElementRef focusedElement(const AtspiElement& application);
  ElementRef focusedWindow(const AtspiElement& application);
  /// Applications → windows (active first) → the focused descendant (`findFocused`).
  ElementRef walkForFocus(AtspiAccessible* application);
  /// Depth-first from `roots` (references taken over) to the FOCUSED element: the deepest
  /// editable one with a text interface within the first FOCUSED element, else that one.
  /// Skips subtrees that are neither SHOWING, VISIBLE nor FOCUSED; stops at a node cap and,
  /// when given, a time.
  ElementRef findFocused(
      std::vector<AtspiAccessible*> roots,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  void stopPriming();

  /// A frame read in pixels, in points.
  Rect inPoints(const Rect& pixels) const;
  /// Extents read of the element on the screen: as read, or for an application that answers
  /// in window coordinates (GTK 4) moved by where its window's content is on the screen (nothing
  /// when that cannot be found).
  std::optional<Rect> onScreen(AtspiAccessible* a, const Rect& extents);
  /// The screen position of the top-left of the content of the window that holds `a`.
  std::optional<Point> windowContentOrigin(AtspiAccessible* a);

  std::weak_ptr<AtspiWorker> m_worker;
  std::shared_ptr<const DisplayScale> m_scale;
  AtspiAccessible* m_lastFocused = nullptr;   // one reference held
  AtspiAccessible* m_lastEditable = nullptr;  // one reference held
  std::string m_caretHolder;  // the block answered last for a focused field: focused too
  std::map<std::string, std::int64_t> m_pidByBusName;
  std::map<std::int64_t, AtspiAccessible*> m_applicationByPid;  // one reference each
  // The focused window last found per application (one reference each), with when.
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, AtspiAccessible*>>
      m_focusedWindows;
  AtspiCache m_cache;
  std::unique_ptr<x11::XcbConnection> m_x;  // opened when a window's place is first needed
  // Where each window's content was found lately (by the window's key), with when.
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, Point>> m_windowOrigins;
  std::set<std::string> m_geometryPrimed;  // Gecko elements, by address on the bus
  std::function<void()> m_onPrimed;
  AtspiAccessible* m_primeTarget = nullptr;  // one reference held while primed
  int m_primeTriesLeft = 0;
  unsigned m_primeSource = 0;  // glib source id
};

}  // namespace penwhisk
