#include "platform/linux/SelectionCheck.h"

#include <gtest/gtest.h>

namespace penwhisk {
namespace {

// Seven emoji, then the sentence; characters count each emoji as one.
const std::string kEmoji = "\U0001F600\U0001F44D\U0001F389\U0001F680\U0001F31F\U0001F34E\U0001F525";
const std::string kText = kEmoji + " Make this sentence shorter and clearer please";
constexpr std::int64_t kThis = 13;  // "this"
constexpr std::int64_t kClearerEnd = 46;

TEST(SelectionCheck, PlacesTheSelectedTextWhereThePasteWillReplaceIt) {
  const TextOffsets text(kText, TextUnit::codePoint);
  const std::string selected = "this sentence shorter and clearer";
  struct Case {
    const char* name;
    ReportedSelection reported;
    std::optional<std::string> primary;
    std::int64_t from;
    std::int64_t to;
  };
  const Case cases[] = {
      {"as reported", {kThis, kClearerEnd, true, kClearerEnd}, selected, kThis, kClearerEnd},
      {"14 early, the caret at the end",
       {kThis - 14, kClearerEnd - 14, true, kClearerEnd},
       selected,
       kThis,
       kClearerEnd},
      {"14 early, selected backwards",
       {kThis - 14, kClearerEnd - 14, true, kThis},
       selected,
       kThis,
       kClearerEnd},
      {"cut short, the caret with it",
       {kThis, kThis + 10, true, kThis + 10},
       selected,
       kThis,
       kClearerEnd},
      {"counted at 0 away from the caret", {0, 0, true, kClearerEnd}, selected, kThis, kClearerEnd},
      {"PRIMARY holds an older selection",
       {kThis, kThis + 4, true, kThis + 4},
       std::string("elsewhere"),
       kThis,
       kThis + 4},
      {"PRIMARY holds an older one, the caret where the drag began",
       {kThis, kThis + 4, true, 0},
       std::string("elsewhere"),
       kThis,
       kThis + 4},
      {"no PRIMARY yet: as reported",
       {kThis, kClearerEnd, true, 0},
       std::nullopt,
       kThis,
       kClearerEnd},
      {"no PRIMARY: counted without a range",
       {0, 0, true, kClearerEnd},
       std::nullopt,
       kClearerEnd,
       kClearerEnd},
      {"the caret alone: PRIMARY not asked", {20, 20, true, 20}, selected, 20, 20},
  };
  for (const Case& c : cases) {
    const CheckedSelection checked = checkSelection(text, c.reported, c.primary);
    EXPECT_EQ(checked.from, c.from) << c.name;
    EXPECT_EQ(checked.to, c.to) << c.name;
    EXPECT_EQ(checked.text, text.slice(c.from, c.to)) << c.name;
  }
}

TEST(SelectionCheck, NoBreakSpacesAndLinesOfRichText) {
  // Rich text keeps a no-break space where a space ends a line; PRIMARY has a plain one.
  const TextOffsets text("one\u00A0two three", TextUnit::codePoint);
  const CheckedSelection nbsp = checkSelection(text, {0, 2, true, 7}, std::string("one two"));
  EXPECT_EQ(nbsp.from, 0);
  EXPECT_EQ(nbsp.to, 7);
  EXPECT_EQ(nbsp.text, "one\u00A0two");

  // A selection over two blocks: the block with the caret holds only its part, and PRIMARY
  // all of it, which is what a paste replaces.
  const TextOffsets line("second line", TextUnit::codePoint);
  const CheckedSelection blocks =
      checkSelection(line, {0, 6, true, 6}, std::string("end of the first\r\nsecond"));
  EXPECT_EQ(blocks.text, "end of the first\nsecond");
  EXPECT_EQ(blocks.from, 0);
  EXPECT_EQ(blocks.to, 6);
}

}  // namespace
}  // namespace penwhisk
