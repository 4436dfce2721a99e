#include "platform/linux/TextOffsets.h"

#include <gtest/gtest.h>

namespace penwhisk {
namespace {

// "😀é👍🏽x": é is e + combining acute; 👍🏽 is two code points. Characters: 😀 é
// 👍🏽 x.
const std::string kText = "\U0001F600e\u0301\U0001F44D\U0001F3FDx";

TEST(TextOffsets, MapsCharactersToEachToolkitsUnits) {
  const TextOffsets gtk(kText, TextUnit::codePoint);
  const TextOffsets qt(kText, TextUnit::utf16);
  ASSERT_EQ(gtk.count(), 4);
  ASSERT_EQ(qt.count(), 4);
  const std::vector<std::int64_t> codePoints{0, 1, 3, 5, 6};
  const std::vector<std::int64_t> utf16{0, 2, 4, 8, 9};
  for (std::int64_t i = 0; i <= 4; ++i) {
    EXPECT_EQ(gtk.toUnits(i), codePoints[i]) << i;
    EXPECT_EQ(qt.toUnits(i), utf16[i]) << i;
    EXPECT_EQ(gtk.toCharacters(codePoints[i]), i);
    EXPECT_EQ(qt.toCharacters(utf16[i]), i);
  }
  EXPECT_EQ(gtk.toUnits(99), 6);
  EXPECT_EQ(gtk.toUnits(-3), 0);
}

TEST(TextOffsets, OffsetsInsideACharacterRoundByRole) {
  const TextOffsets qt(kText, TextUnit::utf16);
  // UTF-16 offset 1 is inside the emoji; 6 inside the thumbs-up with its modifier.
  EXPECT_EQ(qt.toCharacters(1), 0);
  EXPECT_EQ(qt.toCharacters(1, true), 1);
  EXPECT_EQ(qt.toCharacters(6), 2);
  EXPECT_EQ(qt.toCharacters(6, true), 3);
  EXPECT_EQ(qt.toCharacters(50), 4);
  EXPECT_EQ(qt.slice(1, 3), "e\u0301\U0001F44D\U0001F3FD");
  EXPECT_EQ(qt.slice(3, 99), "x");
}

TEST(TextOffsets, NoCaretStaysNoLocation) {
  // AT-SPI reports a caret offset of -1 for "no caret": it must not become the text's start,
  // or the core's branches for "no live range" never run.
  for (const TextUnit unit : {TextUnit::codePoint, TextUnit::utf16}) {
    const TextOffsets offsets(kText, unit);
    EXPECT_EQ(offsets.toCharacters(-1), TextOffsets::kNoLocation);
    EXPECT_EQ(offsets.toCharacters(-1, true), TextOffsets::kNoLocation);
    EXPECT_EQ(offsets.toCharacters(0), 0);
    EXPECT_EQ(offsets.slice(TextOffsets::kNoLocation, TextOffsets::kNoLocation), "");
  }
}

TEST(TextOffsets, UnitFollowsTheReportedCountWhereItTellsThemApart) {
  // Five code points, seven UTF-16 units.
  const std::string text = "\U0001F600e\u0301\U0001F44Dx";
  EXPECT_EQ(detectTextUnit(text, 7, "gtk"), TextUnit::utf16);
  EXPECT_EQ(detectTextUnit(text, 5, "Qt"), TextUnit::codePoint);
  EXPECT_EQ(detectTextUnit(text, 3, "Qt"), TextUnit::utf16);
  EXPECT_EQ(detectTextUnit("plain", 5, "Qt"), TextUnit::utf16);
  EXPECT_EQ(detectTextUnit("plain", 5, "gtk"), TextUnit::codePoint);
  // No count asked for (GTK and Qt): the toolkit decides.
  EXPECT_EQ(detectTextUnit(text, -1, "Qt"), TextUnit::utf16);
  EXPECT_EQ(detectTextUnit(text, -1, "gtk"), TextUnit::codePoint);
}

// Firefox's text of "Hi 👍🏽 ok 😀": a U+FEFF after each code point outside the BMP, and
// offsets that count UTF-16 units, so the thumbs-up with its skin tone spans offsets 3 to 7.
TEST(TextOffsets, GeckoFillersNeverReachTheCore) {
  const std::string shown = "Hi \U0001F44D\U0001F3FD ok \U0001F600";
  const std::string gecko = "Hi \U0001F44D\uFEFF\U0001F3FD\uFEFF ok \U0001F600\uFEFF";
  const TextOffsets text = TextOffsets::fromToolkit(gecko, 13, "Gecko");
  EXPECT_EQ(text.text(), shown);
  ASSERT_EQ(text.count(), 9);
  EXPECT_EQ(text.slice(3, 4), "\U0001F44D\U0001F3FD");
  // Characters to Gecko's offsets and back: the selection after an insertion covers the emoji.
  EXPECT_EQ(text.toUnits(3), 3);
  EXPECT_EQ(text.toUnits(4), 7);
  EXPECT_EQ(text.toUnits(text.count()), 13);
  EXPECT_EQ(text.toCharacters(7), 4);
  EXPECT_EQ(text.toCharacters(13), text.count());
  // A genuine U+FEFF after an emoji stays (Gecko adds its own before it); another toolkit's
  // text is left as it is, and so is a text that does not have Gecko's shape.
  EXPECT_EQ(withoutGeckoFillers("\U0001F600\uFEFF\uFEFFa"), "\U0001F600\uFEFFa");
  EXPECT_EQ(TextOffsets::fromToolkit(gecko, -1, "gtk").text(), gecko);
  EXPECT_EQ(withoutGeckoFillers("\U0001F600a"), std::nullopt);
  EXPECT_EQ(withoutGeckoFillers("plain \uFEFF"), "plain \uFEFF");
}

TEST(TextOffsets, Paragraphs) {
  const TextOffsets text("\U0001F600 one\n\ntwo\nthree", TextUnit::utf16);
  EXPECT_EQ(text.paragraphOf(0), 0);
  EXPECT_EQ(text.paragraphOf(5), 0);  // the line feed ends its paragraph
  EXPECT_EQ(text.paragraphOf(6), 1);  // an empty paragraph
  EXPECT_EQ(text.paragraphOf(7), 2);
  EXPECT_EQ(text.paragraphOf(99), 3);
  EXPECT_EQ(text.paragraphStart(0), 0);
  EXPECT_EQ(text.paragraphStart(1), 6);
  EXPECT_EQ(text.paragraphStart(2), 7);
  EXPECT_EQ(text.paragraphStart(3), 11);
  EXPECT_EQ(text.paragraphStart(4), std::nullopt);
}

TEST(TextOffsets, InvalidUtf8IsIndexedAsDecoded) {
  const TextOffsets offsets(std::string("a\xff"
                                        "b"),
                            TextUnit::codePoint);
  EXPECT_EQ(offsets.count(), 3);
  EXPECT_EQ(offsets.slice(2, 3), "b");
}

}  // namespace
}  // namespace penwhisk
