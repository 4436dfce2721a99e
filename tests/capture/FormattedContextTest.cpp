#include <limits>

#include "CaptureFixture.h"
#include "capture/Graphemes.h"

namespace penwhisk::test {
namespace {

class FormattedContextTest : public CaptureTest {
 protected:
  /// A snapshot of `text` with an optional selection and an element whose live range is
  /// `liveCaret` (no element when absent).
  CursorInfo snapshot(std::optional<std::string> text, std::optional<CFRange> selection = {},
                      std::optional<std::int64_t> liveCaret = {}) {
    CursorInfo info;
    info.inputText = std::move(text);
    if (selection && info.inputText) {
      info.selectedTextRange = selection;
      info.selectedText = GraphemeString(*info.inputText)
                              .slice(selection->location, selection->location + selection->length);
    }
    if (liveCaret) {
      auto element = ax.makeElement("field", "AXTextArea");
      setRange(element, *liveCaret, 0);
      info.focusedElement = element;
    }
    return info;
  }
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

TEST_F(FormattedContextTest, Cases) {
  struct Case {
    const char* name;
    CursorInfo info;
    std::optional<std::string> expected;
  };
  CursorInfo contextOnly;
  contextOnly.context = "<chat_history>hi</chat_history>";
  CursorInfo withContext = snapshot("a//b");
  withContext.context = "<received_mail>m</received_mail>";

  const Case cases[] = {
      {"nothing at all", CursorInfo{}, std::nullopt},
      {"context only", contextOnly, "<chat_history>hi</chat_history>"},
      {"caret at the start", snapshot("hello", {}, 0),
       "<current_cursor_position/><words_after>hello</words_after>"},
      {"caret in an empty text", snapshot("", {}, 0), std::nullopt},
      {"caret in the middle", snapshot("one two", {}, 3),
       "<words_before>one</words_before><current_cursor_position/><words_after>two</words_after>"},
      {"caret: space then slashes keep the slashes", snapshot("ab //cd", {}, 2),
       "<words_before>ab</words_before><current_cursor_position/><words_after>//cd</words_after>"},
      {"caret: slashes right after are dropped", snapshot("ab// cd", {}, 2),
       "<words_before>ab</words_before><current_cursor_position/><words_after>cd</words_after>"},
      {"selection of the whole text", snapshot(" all ", CFRange{0, 5}),
       "<words_selected_to_rewrite> all </words_selected_to_rewrite>"},
      {"selection followed by slashes and words", snapshot("x pick // more", CFRange{2, 4}),
       "<words_before>x</words_before><words_selected_to_rewrite>pick</"
       "words_selected_to_rewrite><words_after>more</words_after>"},
      {"selection: space then slashes lose them", snapshot("pick //more", CFRange{0, 4}),
       "<words_selected_to_rewrite>pick</words_selected_to_rewrite><words_after>more</"
       "words_after>"},
      {"selection with an emoji", snapshot("a\U0001F469\u200D\U0001F4BBb", CFRange{1, 1}),
       "<words_before>a</words_before><words_selected_to_rewrite>\U0001F469\u200D\U0001F4BB</"
       "words_selected_to_rewrite><words_after>b</words_after>"},
      {"no live range, no slashes", snapshot("  whole text \n"),
       "<current_input>  whole text \n</current_input>"},
      {"no live range, two slash pairs", snapshot(" before // after // again "),
       "<words_before>before</words_before><current_cursor_position/><words_after>after // "
       "again</words_after>"},
      {"no live range, only slashes", snapshot("//"), std::nullopt},
      {"context appended last", withContext,
       "<words_before>a</words_before><current_cursor_position/><words_after>b</words_after>"
       "<received_mail>m</received_mail>"},
      {"negative caret is no live range", snapshot("a//b", {}, -1),
       "<words_before>a</words_before><current_cursor_position/><words_after>b</words_after>"},
      {"caret past the end is held to the end", snapshot("abc", {}, 10),
       "<words_before>abc</words_before><current_cursor_position/>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.info.formattedContext(), c.expected) << c.name;
  }
}

TEST_F(FormattedContextTest, SelectionRangePastTheTextIsHeldToIt) {
  CursorInfo info;
  info.inputText = "abcdef";
  info.selectedText = "ef";
  info.selectedTextRange = CFRange{4, 10};
  EXPECT_EQ(info.formattedContext(),
            "<words_before>abcd</words_before><words_selected_to_rewrite>ef</"
            "words_selected_to_rewrite>");
  info.selectedTextRange = CFRange{-3, 5};
  EXPECT_EQ(info.formattedContext(),
            "<words_selected_to_rewrite>ab</words_selected_to_rewrite><words_after>cdef</"
            "words_after>");
}

TEST_F(FormattedContextTest, AbsurdRangesAndBadTextNeverCrash) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (const CFRange range : {CFRange{kMax, kMax}, CFRange{kMin, kMin}, CFRange{kMax, kMin},
                              CFRange{2, -5}, CFRange{kMin, kMax}}) {
    CursorInfo info;
    info.inputText = "ab\xff\xfe cd";
    info.selectedText = "x";
    info.selectedTextRange = range;
    EXPECT_TRUE(info.formattedContext()) << range.location << " " << range.length;
  }
  EXPECT_TRUE(snapshot("\xc3 broken", {}, kMax).formattedContext());
}

TEST_F(FormattedContextTest, LimitsCountGraphemeClusters) {
  const std::string emoji = "\U0001F44D\U0001F3FD";  // one character, four UTF-16 units
  struct Case {
    const char* name;
    int beforeCount;
    int afterCount;
    bool selection;
    int keptBefore;
    int keptAfter;
  };
  const Case cases[] = {
      {"selection, 4000 before stay", 4000, 10, true, 4000, 10},
      {"selection, 4001 before lose one", 4001, 10, true, 4000, 10},
      {"selection, 4001 after lose one", 10, 4001, true, 10, 4000},
      {"caret, 1001 before keep 1000", 1001, 10, false, 1000, 10},
      {"caret, 1000 before stay", 1000, 10, false, 1000, 10},
      {"caret, 8001 after keep 8000", 10, 8001, false, 10, 8000},
  };
  for (const Case& c : cases) {
    // Before: "B" then emoji; after: emoji then "A", so the cut shows which end stayed.
    const std::string before = "B" + repeat(emoji, c.beforeCount - 1);
    const std::string after = repeat(emoji, c.afterCount - 1) + "A";
    const std::string selected = "sel";
    CursorInfo info = c.selection ? snapshot(before + selected + after, CFRange{c.beforeCount, 3})
                                  : snapshot(before + after, {}, c.beforeCount);
    const std::string result = info.formattedContext().value_or("");
    const std::string expectedBefore =
        (c.keptBefore == c.beforeCount ? "B" : emoji) + repeat(emoji, c.keptBefore - 1);
    const std::string expectedAfter =
        repeat(emoji, c.keptAfter - 1) + (c.keptAfter == c.afterCount ? "A" : emoji);
    EXPECT_NE(result.find("<words_before>" + expectedBefore + "</words_before>"), std::string::npos)
        << c.name;
    EXPECT_NE(result.find("<words_after>" + expectedAfter + "</words_after>"), std::string::npos)
        << c.name;
  }
}

TEST_F(FormattedContextTest, TrimsTheWhiteSpaceAndNewlineSet) {
  EXPECT_EQ(trimmed("\t\n\v\f\r \u00A0\u2028\u2029\u0085x y\u3000 "), "x y");
  EXPECT_EQ(trimmed("\u200Bx"), "\u200Bx") << "zero-width space is not white space";
}

}  // namespace
}  // namespace penwhisk::test
