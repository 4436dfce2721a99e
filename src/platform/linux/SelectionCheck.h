#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/TextOffsets.h"

namespace penwhisk {

/// What a toolkit reported of an element's selection, in characters of `text`.
struct ReportedSelection {
  std::int64_t from = 0;
  std::int64_t to = 0;  // from == to: nothing selected
  /// The toolkit counted a selection (Qt counts an empty one at the caret).
  bool counted = false;
  std::int64_t caret = TextOffsets::kNoLocation;
};

/// The selection the core works on, in characters, with its text.
struct CheckedSelection {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::string text;
};

/// Whether the report needs the X PRIMARY selection to be trusted: it selects something, or
/// it counts a selection away from the caret (Chromium reports one at 0 while the caret is at
/// the end of the real one). An empty one at the caret is the caret alone: PRIMARY may still
/// hold an old selection, which is no longer selected.
bool needsPrimaryCheck(const ReportedSelection& reported);

/// The selection the text to replace is read from. Chromium reports a selection that is off by
/// the characters outside the Basic Multilingual Plane before it, or shorter than the real one,
/// while the caret and the text are right; a paste replaces the real selection, so what is sent
/// must be that. On X11 `primary` (the PRIMARY selection's text, when it could be read) holds
/// the selected text: it is placed at the caret or at the reported range's ends, and where it
/// fits nowhere in this text (a selection over several blocks of rich text) it is the text
/// itself. Without `primary`, or with one that holds other text, the report stands (Firefox
/// sets PRIMARY a moment after a mouse selection, and reports its caret where the drag began).
CheckedSelection checkSelection(const TextOffsets& text, const ReportedSelection& reported,
                                const std::optional<std::string>& primary);

}  // namespace penwhisk
