// The prompt-context text of a snapshot.

#include "capture/CursorInfo.h"

#include <algorithm>
#include <limits>

#include "capture/AttributeReader.h"
#include "capture/Graphemes.h"

namespace penwhisk {

namespace {

// Caps on the characters (grapheme clusters) kept on each side of a selection. A longer side keeps
// only the characters nearest the selection.
constexpr std::int64_t kSelectionBeforeLimit = 4000;
constexpr std::int64_t kSelectionAfterLimit = 4000;
// The caret caps are lopsided: at most 1000 characters are kept before the caret and 8000 after
// it.
constexpr std::int64_t kCaretBeforeLimit = 1000;
constexpr std::int64_t kCaretAfterLimit = 8000;
constexpr std::string_view kCaretMarker = "<current_cursor_position/>";

// Returns the last `limit` grapheme clusters, or the whole text when it has no more than that;
// "abcdef" with limit 2 gives "ef".
std::string lastCharacters(const std::string& text, std::int64_t limit) {
  const GraphemeString g(text);
  return g.count() > limit ? g.slice(g.count() - limit, g.count()) : text;
}

std::string firstCharacters(const std::string& text, std::int64_t limit) {
  const GraphemeString g(text);
  return g.count() > limit ? g.slice(0, limit) : text;
}

/// a + b, held to the int64 range instead of overflowing on absurd reported ranges.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// Removes one leading "//" only, so "////x" becomes "//x".
std::string dropLeadingSlashes(const std::string& text) {
  return text.starts_with("//") ? text.substr(2) : text;
}

// Empty text writes nothing, so no empty tag pair ever appears in the result.
void appendBlock(std::string& out, std::string_view tag, const std::string& text) {
  if (!text.empty()) {
    out += "<";
    out += tag;
    out += ">";
    out += text;
    out += "</";
    out += tag;
    out += ">";
  }
}

}  // namespace

std::optional<std::string> CursorInfo::formattedContext() const {
  std::string result;

  if (inputText) {
    const GraphemeString text(*inputText);
    const std::int64_t count = text.count();
    std::optional<CFRange> liveRange;

    // The selection case needs a non-empty selected text and a reported range; an empty selection
    // falls through to the caret case.
    if (selectedText && !selectedText->empty() && selectedTextRange) {
      // Ranges reported past the end of the text, or negative, are held to the text.
      const std::int64_t start = std::clamp<std::int64_t>(selectedTextRange->location, 0, count);
      // With location 5 and length 10 in a 12-character text, start is 5 and end is clamped to 12;
      // a negative length clamps end up to start, giving an empty selection.
      const std::int64_t end = std::clamp<std::int64_t>(
          saturatingAdd(selectedTextRange->location, selectedTextRange->length), start, count);
      std::string before = trimmed(lastCharacters(text.slice(0, start), kSelectionBeforeLimit));
      const std::string selected = text.slice(start, end);
      std::string after = trimmed(firstCharacters(text.slice(end, count), kSelectionAfterLimit));
      // The text after the removed slashes is trimmed again, because the white space that followed
      // the slashes now leads.
      if (after.starts_with("//")) {
        after = trimmed(after.substr(2));
      }
      appendBlock(result, "words_before", before);
      appendBlock(result, "words_selected_to_rewrite", selected);
      appendBlock(result, "words_after", after);
    } else if (focusedElement && (liveRange = [&]() -> std::optional<CFRange> {
                 const auto value = readAttribute<AXValue>("AXSelectedTextRange", focusedElement);
                 if (!value) {
                   return std::nullopt;
                 }
                 // A value that is not a range unpacks as the zero range, which puts the caret at
                 // 0.
                 const CFRange range = value->range().value_or(CFRange{});
                 // A negative location is "no caret" (AT-SPI reports -1).
                 return range.location < 0 ? std::nullopt : std::optional(range);
               }())) {
      // Only the upper side needs clamping, since negative locations were already rejected.
      const std::int64_t location = std::min(liveRange->location, count);
      std::string before = lastCharacters(text.slice(0, location), kCaretBeforeLimit);
      std::string after = firstCharacters(text.slice(location, count), kCaretAfterLimit);
      after = dropLeadingSlashes(after);
      appendBlock(result, "words_before", trimmed(before));
      result += kCaretMarker;
      appendBlock(result, "words_after", trimmed(after));
    } else {
      // Without a readable caret, the first "//" in the raw text stands for the caret: "Hi //
      // there" gives words_before "Hi", the marker, then words_after "there". These offsets are
      // bytes, not characters.
      const std::size_t slashes = inputText->find("//");
      if (slashes == std::string::npos) {
        result += "<current_input>" + *inputText + "</current_input>";
      } else {
        appendBlock(result, "words_before", trimmed(inputText->substr(0, slashes)));
        result += kCaretMarker;
        appendBlock(result, "words_after", trimmed(inputText->substr(slashes + 2)));
      }
    }
  }

  if (context) {
    result += *context;
  }
  // A result holding only the marker means neither side had words and there was no context.
  if (result.empty() || result == kCaretMarker) {
    return std::nullopt;
  }
  return result;
}

}  // namespace penwhisk
