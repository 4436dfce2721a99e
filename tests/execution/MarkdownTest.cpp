/*
 * Tests the Markdown module in two ways. containsMarkdown is checked against a table of strings
 * for whether the text carries Markdown marks. markdownAttributedString turns Markdown into HTML
 * plus a plain-text form, and gives nothing for plain text or for text that renders empty. The
 * rendering tests need a QGuiApplication, which their fixture creates once and keeps.
 */
#include "execution/Markdown.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <string>
#include <vector>

namespace penwhisk {
namespace {

// Each case pairs an input with the expected answer. The empty string gives false. Invalid UTF-8
// bytes before a line feed do not stop a bullet on the next line from matching, and on their own
// they match nothing.
TEST(ContainsMarkdownTest, SevenPatternsWithWholeTextAnchors) {
  struct Case {
    std::string text;
    bool markdown;
  };
  const std::vector<Case> cases = {
      {"- one\n- two", true},
      {"A plain sentence without marks.", false},
      {"Run the `grep` command.", true},
      {"Pros - and cons", false},  // a spaced dash mid-line is no bullet
      {"-no space after the dash", false},
      {"Intro\n* star item", true},
      {"+ plus item", true},
      {"1. first", true},
      {"Intro\n12. twelfth", true},
      {"Version 2. is out", false},
      {"See [the docs](https://example.com).", true},
      {"[broken]\n(link)", false},  // "." does not cross the line feed
      {"| a | b |", true},
      {"| a |\n| b |", false},  // two rows: "." cannot cross the line feed
      {"| a |\n", false},       // "$" is the very end, not before a final line feed
      {"x | a |", false},
      {"# Title", true},
      {" \t\n## Title", true},
      {"Title #1", false},
      {"```\ncode\n```", true},
      {"```\nunclosed fence", true},  // three backticks in a row match inline code
      {"`split\nacross`", false},
      {"", false},
      {"\xff\xfe\n- item after invalid bytes", true},
      {"\xff\xfe plain", false},
  };
  // The text streamed after << names the failing input, since the cases carry no label.
  for (const Case& c : cases) {
    EXPECT_EQ(containsMarkdown(c.text), c.markdown) << c.text;
  }
}

// The fixture has no teardown and keeps the application in a static pointer, so the application
// outlives the suite.
class MarkdownRenderingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "markdown_test";
    static char* argv[] = {name, nullptr};
    // Only one Qt application may exist per process, and another suite in the same binary may
    // already have made it.
    if (QGuiApplication::instance() == nullptr) {
      s_app = new QGuiApplication(argc, argv);
    }
  }
  static inline QGuiApplication* s_app = nullptr;
};

// The plain text written beside the rich text is what a GTK entry, a text view or a terminal
// receives: it keeps what a reader needs of the structure and drops the inline marks.
TEST_F(MarkdownRenderingTest, ThePlainFormKeepsListsQuotesAndCodeBlocks) {
  struct Case {
    const char* what;
    std::string markdown;
    std::string plain;
  };
  // Worked example for the table case: the separator row |---|---| disappears, and each row loses
  // its outer bars, so '| 1 | 2 |' becomes '1 | 2'. In the loose-item case, a blank line is added
  // before '2. b' so the paragraph under '1.' stays with its item.
  const std::vector<Case> cases{
      {"numbered list", "1. Buy milk\n2. Call Ann", "1. Buy milk\n2. Call Ann"},
      {"numbers as written", "3. three\n4. four", "3. three\n4. four"},
      {"bullets as written, nested under their item", "- one\n- two\n  - nested\n\n+ plus",
       "- one\n- two\n  - nested\n\n+ plus"},
      {"task boxes", "- [ ] todo\n- [x] done", "- [ ] todo\n- [x] done"},
      {"paragraphs around a list", "Here:\n\n1. a\n2. b\n\nThanks!",
       "Here:\n\n1. a\n2. b\n\nThanks!"},
      {"a code block between steps keeps the numbering and its lines",
       "1. Run\n\n```sh\nls -l\n  cd x\n\necho\n```\n\n2. Check",
       "1. Run\n\nls -l\n  cd x\n\necho\n\n2. Check"},
      {"quotes keep their marks and lines", "- item\n\n> quoted\n> more\n>\n> - a\n> - b",
       "- item\n\n> quoted\n> more\n>\n> - a\n> - b"},
      {"a loose item's paragraphs stay under it", "1. a\n\n   more of a\n2. b",
       "1. a\n\n   more of a\n\n2. b"},
      {"table rows", "- x\n\n| a | b |\n|---|---|\n| 1 | 2 |", "- x\n\na | b\n1 | 2"},
      {"inline marks go, a link keeps its address",
       "# Title\n\n- **bold**, _it_ and `code`\n- [docs](https://example.com/d) or "
       "https://example.com/e",
       "Title\n\n- bold, it and code\n- docs (https://example.com/d) or "
       "https://example.com/e"},
      {"the model's line breaks stay", "Roses are red\nViolets are blue\n\n- item",
       "Roses are red\nViolets are blue\n\n- item"},
      {"entities are decoded, not in code", "- Tom &amp; Jerry `&amp;`", "- Tom & Jerry &amp;"},
  };
  for (const Case& c : cases) {
    const auto rendered = markdownAttributedString(c.markdown);
    ASSERT_TRUE(rendered.has_value()) << c.what;
    EXPECT_EQ(rendered->plainText, c.plain) << c.what;
    // The rich text's length is compared with the plain form measured as a QString, so both forms
    // count the same characters.
    EXPECT_EQ(rendered->length(), QString::fromStdString(c.plain).size()) << c.what;
  }
  // Besides the plain form, this one check confirms that a bullet list reaches the HTML as list
  // items.
  EXPECT_NE(markdownAttributedString("- one\n- two")->html.find("<li"), std::string::npos);
}

TEST_F(MarkdownRenderingTest, PlainTextIsNotRendered) {
  // A sentence without marks gives nullopt rather than an HTML copy of itself.
  EXPECT_FALSE(markdownAttributedString("Just a sentence.").has_value());
}

TEST_F(MarkdownRenderingTest, InlineCodeUsesTheCodeFonts) {
  // Inline code must name a monospace font family in the HTML, while the plain form drops the
  // backticks.
  const auto rendered = markdownAttributedString("Call `run()` now");
  ASSERT_TRUE(rendered.has_value());
  EXPECT_NE(rendered->html.find("Consolas"), std::string::npos);
  EXPECT_EQ(rendered->plainText, "Call run() now");
}

TEST_F(MarkdownRenderingTest, RawHtmlStaysTextAndImagesAreDropped) {
  // Inline HTML tags stay literal text, so the plain form still holds '<b>bold</b>'. Images of any
  // scheme, remote or file, leave neither a tag nor their address in the HTML.
  const auto rendered = markdownAttributedString(
      "- <img src=\"http://evil.example/x.png\"> <b>bold</b>\n"
      "- ![pic](http://evil.example/track.png) and ![local](file:///etc/passwd)");
  ASSERT_TRUE(rendered.has_value());
  EXPECT_EQ(rendered->html.find("<b>"), std::string::npos);
  EXPECT_EQ(rendered->html.find("<img"), std::string::npos);
  EXPECT_EQ(rendered->html.find("track.png"), std::string::npos);
  EXPECT_EQ(rendered->html.find("/etc/passwd"), std::string::npos);
  EXPECT_NE(rendered->plainText.find("<b>bold</b>"), std::string::npos);
}

TEST_F(MarkdownRenderingTest, TextThatRendersToNothingGivesNothing) {
  // A link whose only content is an image is left empty once images are dropped, so the result is
  // nullopt.
  EXPECT_FALSE(markdownAttributedString("[![](https://example.com/i.png)](https://example.com)")
                   .has_value());
}

}  // namespace
}  // namespace penwhisk
