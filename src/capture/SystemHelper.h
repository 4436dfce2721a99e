#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/AttributedText.h"
#include "capture/CursorInfo.h"
#include "capture/InsertionOutcome.h"
#include "platform/Element.h"
#include "platform/Geometry.h"
#include "platform/Workspace.h"

namespace penwhisk {

class InsertionQueue;

/// A saved pasteboard: type → bytes, flat (a later item's data for a type replaces an earlier
/// one's), in the order the types were first met.
using SavedPasteboard = std::vector<std::pair<std::string, std::string>>;

/// The one capture-and-insert service: snapshots of the focused element of the frontmost
/// application, caret location, application kinds, the double-slash check, the readers of
/// chat and mail context, and insertion through the pasteboard and a paste keystroke.
///
/// It reads its ports from `platformServices()` at every call, so it keeps no platform state;
/// the only state it has is the queue of insertions in flight.
class SystemHelper final {
 public:
  /// Which strategy found the caret point.
  enum class CursorMethod { AXBoundsFourRange, StaticText, Group, AppSpecific, ElementFrame };
  static std::string rawValue(CursorMethod method);
  /// The case with this raw value (its exact name); nothing for any other text.
  static std::optional<CursorMethod> cursorMethod(const std::string& rawValue);

  struct CursorPosition {
    CursorMethod method;
    Point point;                         // bottom-left screen coordinates
    std::optional<std::string> context;  // only for AppSpecific
  };
  /// A caret point and optional context, as the application-specific readers give them.
  struct AppContext {
    Point point;
    std::optional<std::string> context;
  };
  struct CharacterBeforeCursor {
    std::string character;  // one grapheme cluster
    std::int64_t index;     // its index in the collapsed text, in grapheme clusters
  };
  struct DoubleSlashStaticText {
    Point point;  // the right and bottom edges of its frame
    ElementRef element;
  };
  using InsertionCompletion = std::function<void(InsertionOutcome)>;

  /// The one instance, created on first use; must first be used on the main thread.
  static SystemHelper& shared();

  SystemHelper();
  ~SystemHelper();
  SystemHelper(const SystemHelper&) = delete;
  SystemHelper& operator=(const SystemHelper&) = delete;

  // --- Snapshot -----------------------------------------------------------------------------

  /// Snapshot of the focused element of the frontmost application; nothing when there is no
  /// frontmost application, no focused element or no caret point. Synchronous: every
  /// accessibility read blocks for a bounded time. Main thread.
  std::optional<CursorInfo> getCursorInfo();
  /// (isTextInput, inputText) of an element.
  std::pair<bool, std::optional<std::string>> getInputText(const ElementRef& focusedElement);

  // --- Caret location -----------------------------------------------------------------------

  std::optional<CursorPosition> getCursorScreenPosition(
      const ElementRef& focusedElement, const std::optional<std::string>& bundleIdentifier,
      const std::optional<std::string>& windowTitle);
  std::optional<Point> getCursorPositionUsingAXBoundsForRange(const ElementRef& focusedElement);
  std::optional<Point> getCursorPositionUsingStaticText(const ElementRef& focusedElement);
  /// The first element, in pre-order from `element` itself, whose role is one of `roles` and
  /// that has a selected range. Walks iteratively with a visited set and a depth cap, so a
  /// cyclic or very deep tree of another application ends the search instead of the program.
  ElementRef findElementWithSelectedTextRange(const ElementRef& element,
                                              const std::vector<std::string>& roles);

  // --- Application kind and double slash ----------------------------------------------------

  bool isQtApp(const std::optional<std::string>& bundleIdentifier);
  bool isElectronApp(const std::optional<std::string>& bundleIdentifier);
  std::optional<RunningApplication> findRunningApplication(const std::string& bundleIdentifier);
  /// Index (grapheme clusters) of the `position`-th character of `text` that is not a line
  /// feed, counting from 1.
  std::optional<std::int64_t> electronCharacterIndex(std::int64_t position,
                                                     const std::string& text);
  std::optional<CharacterBeforeCursor> characterBeforeCursor(
      std::int64_t position, const ElementRef& element,
      const std::optional<std::string>& bundleIdentifier);
  /// Whether the two characters before caret position `position` of `element` are two slashes
  /// at the start of a line. Called with the snapshot's `textCursorPosition` and
  /// `focusedElement`. Main thread.
  bool isDoubleSlashAtLineBeginning(std::int64_t position, const ElementRef& element);
  /// A direct static-text child holding exactly "//" (Apple Mail reply bodies).
  std::optional<DoubleSlashStaticText> findDoubleSlashStaticText(const ElementRef& element);

  // --- Application-specific context ---------------------------------------------------------

  std::optional<AppContext> getSlackContext(const ElementRef& focusedElement);
  std::optional<AppContext> getTeamsContext(const ElementRef& focusedElement);
  std::optional<AppContext> getMailReplyContext(const ElementRef& focusedElement);
  std::string extractSlackText(const ElementRef& element);
  std::string extractTeamsText(const ElementRef& element);
  /// Writes the dump of `element`'s subtree to the log (info level).
  void printElementHierarchy(const ElementRef& element, const ElementRef& focusedElement);
  void printChildrenRecursively(const ElementRef& element, int level,
                                const ElementRef& focusedElement);

  // --- Insertion ----------------------------------------------------------------------------

  /// Inserts `text` at the caret of `element` through the pasteboard and a paste keystroke,
  /// then restores the user's pasteboard and selects the inserted text. Returns at once and
  /// may be called from any thread: the work moves to the main thread. `completion`
  /// (optional) runs on the main thread once the insertion has ended, with its outcome.
  /// Insertions run one after the other: one asked for while another is in flight waits for
  /// it. Never fails.
  ///
  /// The pasteboard is restored when the target reports the inserted text, at the earliest
  /// 100 ms and at the latest 2 s after the keystroke. The inserted text is selected where the
  /// target reported it landed, else from the caret read before the paste, else not at all.
  /// When the application of `element` no longer has the focus, nothing is pasted and the
  /// pasteboard is left alone (`InsertionOutcome::notInserted`): the caller still holds the
  /// text and decides where it goes.
  void insertTextAtCursor(const std::string& text, const ElementRef& element,
                          InsertionCompletion completion = {});
  /// The same for rich text: written as HTML plus plain text; the selection's length counts
  /// UTF-16 code units (`AttributedText::length()`).
  void insertAttributedTextAtCursor(const AttributedText& attributedText, const ElementRef& element,
                                    InsertionCompletion completion = {});
  /// Clears the pasteboard and writes the text as a plain string. Synchronous.
  void copyToPasteboard(const std::string& text);
  /// Clears the pasteboard and writes the rich text (HTML and plain text). Synchronous.
  void copyToPasteboard(const AttributedText& attributedText);
  SavedPasteboard savePasteboardContents();
  void restorePasteboardContents(const SavedPasteboard& saved);
  /// Posts the paste keystroke (Command-V), then calls `done` on the main thread 100 ms later.
  void simulatePaste(std::function<void()> done);

 private:
  /// The top-left corner of the selection's bounds, when it lies on the element's frame grown
  /// by the validation margin.
  std::optional<Point> validatedBoundsOfSelection(const ElementRef& focusedElement);

  std::unique_ptr<InsertionQueue> m_insertions;
};

}  // namespace penwhisk
