#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/AccessibilityTypes.h"
#include "platform/Geometry.h"

namespace penwhisk {

/// A snapshot of the focused text element of the frontmost application, taken by
/// `SystemHelper::getCursorInfo()`. A value: a changed snapshot is a new value; copies share
/// the element handle, which stays valid as long as any copy lives.
///
/// Points and rectangles are bottom-left screen coordinates; positions and lengths count
/// characters (grapheme clusters) of the element's text.
struct CursorInfo {
  /// Identifier of the frontmost application (a desktop-entry id on Linux).
  std::optional<std::string> appBundleIdentifier;
  /// Title of the application's focused window.
  std::optional<std::string> windowName;
  /// Location of the element's selected range; absent when the range is.
  std::optional<std::int64_t> textCursorPosition;
  /// Selected text: absent when unreadable, empty when nothing is selected.
  std::optional<std::string> selectedText;
  std::optional<CFRange> selectedTextRange;
  /// The caret point; always present in a snapshot made by `getCursorInfo()`.
  std::optional<Point> cursorScreenPosition;
  /// Bounds of the selected range.
  std::optional<Rect> selectedTextRect;
  /// The element is a focused text field or text area.
  bool isTextInput = false;
  /// The element's text (for a web area, its static texts joined by line feeds).
  std::optional<std::string> inputText;
  /// Application-specific context (chat history, replied-to message, received mail).
  std::optional<std::string> context;
  /// The element's role; "" when unreadable, in a snapshot made by `getCursorInfo()`.
  std::optional<std::string> elementRole;
  /// The focused element itself; null when unknown.
  ElementRef focusedElement;

  /// The tagged text that replaces "{{context}}" in a prompt: the words around the selection
  /// or the caret, then `context`; nothing when there is nothing to say. In the caret case it
  /// reads the element's live selected range, a synchronous accessibility request: callable
  /// from any thread, best off the main thread.
  std::optional<std::string> formattedContext() const;

  /// A copy with another caret point (everything else unchanged).
  CursorInfo withCursorScreenPosition(const Point& point) const {
    CursorInfo copy = *this;
    copy.cursorScreenPosition = point;
    return copy;
  }
};

}  // namespace penwhisk
