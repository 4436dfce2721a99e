#include "platform/linux/SelectionCheck.h"

#include <algorithm>
#include <string_view>

namespace penwhisk {

namespace {

constexpr std::string_view kNoBreakSpace = "\u00A0";

/// Whether the byte `p` of the selection's text and the text at byte `i` of the field match;
/// the width of the field's side (a no-break space of the field is a space on the clipboard).
std::optional<std::size_t> matchOne(std::string_view text, std::size_t i, char p) {
  if (i < text.size() && text[i] == p) {
    return 1;
  }
  if (p == ' ' && text.substr(i, kNoBreakSpace.size()) == kNoBreakSpace) {
    return kNoBreakSpace.size();
  }
  return std::nullopt;
}

/// The byte where `selected` ends when it starts at byte `start` of `text`.
std::optional<std::size_t> matchForward(std::string_view text, std::size_t start,
                                        std::string_view selected) {
  std::size_t i = start;
  for (const char p : selected) {
    const std::optional<std::size_t> width = matchOne(text, i, p);
    if (!width) {
      return std::nullopt;
    }
    i += *width;
  }
  return i;
}

/// The byte where `selected` starts when it ends at byte `end` of `text`.
std::optional<std::size_t> matchBackward(std::string_view text, std::size_t end,
                                         std::string_view selected) {
  std::size_t i = end;
  for (auto p = selected.rbegin(); p != selected.rend(); ++p) {
    if (i >= 1 && text[i - 1] == *p) {
      i -= 1;
    } else if (*p == ' ' && i >= kNoBreakSpace.size() &&
               text.substr(i - kNoBreakSpace.size(), kNoBreakSpace.size()) == kNoBreakSpace) {
      i -= kNoBreakSpace.size();
    } else {
      return std::nullopt;
    }
  }
  return i;
}

std::string withoutCarriageReturns(std::string s) {
  std::erase(s, '\r');
  return s;
}

CheckedSelection selectionOf(const TextOffsets& text, std::int64_t from, std::int64_t to) {
  return {from, to, text.slice(from, to)};
}

}  // namespace

bool needsPrimaryCheck(const ReportedSelection& reported) {
  return reported.to > reported.from || (reported.counted && reported.from != reported.caret);
}

CheckedSelection checkSelection(const TextOffsets& text, const ReportedSelection& reported,
                                const std::optional<std::string>& primary) {
  const std::int64_t count = text.count();
  const std::int64_t caret = reported.caret;
  if (!needsPrimaryCheck(reported)) {
    return selectionOf(text, reported.from, reported.to);
  }
  const std::string selected = withoutCarriageReturns(primary.value_or(""));
  if (selected.empty()) {
    // Nothing to check against (the application may set PRIMARY only after this read): a
    // range as reported, a count without one as the caret.
    return reported.to > reported.from ? selectionOf(text, reported.from, reported.to)
                                       : selectionOf(text, caret, caret);
  }
  const std::string_view field = text.text();
  const auto byteOf = [&](std::int64_t character) {
    return text.slice(0, std::clamp<std::int64_t>(character, 0, count)).size();
  };
  // Where the real selection can be: as reported; ending or starting at the caret (a report
  // off by some characters); from the reported start or to the reported end (one cut short).
  const auto from = [&](std::int64_t start) -> std::optional<std::int64_t> {
    if (start < 0 || start > count) {
      return std::nullopt;
    }
    const auto end = matchForward(field, byteOf(start), selected);
    return end ? std::optional(text.characterAtByte(*end)) : std::nullopt;
  };
  const auto to = [&](std::int64_t end) -> std::optional<std::int64_t> {
    if (end < 0 || end > count) {
      return std::nullopt;
    }
    const auto start = matchBackward(field, byteOf(end), selected);
    return start ? std::optional(text.characterAtByte(*start)) : std::nullopt;
  };
  if (from(reported.from) == std::optional(reported.to)) {
    return selectionOf(text, reported.from, reported.to);
  }
  if (const auto start = to(caret)) {
    return selectionOf(text, *start, caret);
  }
  if (const auto end = from(caret)) {
    return selectionOf(text, caret, *end);
  }
  if (const auto end = from(reported.from)) {
    return selectionOf(text, reported.from, *end);
  }
  if (const auto start = to(reported.to)) {
    return selectionOf(text, *start, reported.to);
  }
  const std::string reportedText = text.slice(reported.from, reported.to);
  if (reported.to > reported.from &&
      selected.find(withoutCarriageReturns(reportedText)) == std::string::npos) {
    return selectionOf(text, reported.from, reported.to);  // PRIMARY is an older selection
  }
  // Not in this text: the selection spans more than this element holds (lines of rich text
  // in blocks of their own). What a paste replaces is what PRIMARY holds; the range only
  // places things on screen.
  CheckedSelection whole{reported.from, std::max(reported.from, reported.to), selected};
  if (whole.to <= whole.from && caret >= 0) {
    whole.from = whole.to = caret;
  }
  return whole;
}

}  // namespace penwhisk
