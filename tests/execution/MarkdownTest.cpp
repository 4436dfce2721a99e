#include "execution/Markdown.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <string>
#include <vector>

namespace penwhisk {
namespace {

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
  for (const Case& c : cases) {
    EXPECT_EQ(containsMarkdown(c.text), c.markdown) << c.text;
  }
}

class MarkdownRenderingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "markdown_test";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance() == nullptr) {
      s_app = new QGuiApplication(argc, argv);
    }
  }
  static inline QGuiApplication* s_app = nullptr;
};

TEST_F(MarkdownRenderingTest, ListRendersToRichAndPlainText) {
  const auto rendered = markdownAttributedString("- one\n- two");
  ASSERT_TRUE(rendered.has_value());
  EXPECT_NE(rendered->plainText.find("one"), std::string::npos);
  EXPECT_NE(rendered->plainText.find("two"), std::string::npos);
  EXPECT_EQ(rendered->plainText.find("- one"), std::string::npos);
  EXPECT_NE(rendered->html.find("<li"), std::string::npos);
}

TEST_F(MarkdownRenderingTest, PlainTextIsNotRendered) {
  EXPECT_FALSE(markdownAttributedString("Just a sentence.").has_value());
}

TEST_F(MarkdownRenderingTest, InlineCodeUsesTheCodeFonts) {
  const auto rendered = markdownAttributedString("Call `run()` now");
  ASSERT_TRUE(rendered.has_value());
  EXPECT_NE(rendered->html.find("Consolas"), std::string::npos);
  EXPECT_EQ(rendered->plainText, "Call run() now");
}

TEST_F(MarkdownRenderingTest, RawHtmlStaysTextAndImagesAreDropped) {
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
  EXPECT_FALSE(markdownAttributedString("[![](https://example.com/i.png)](https://example.com)")
                   .has_value());
}

}  // namespace
}  // namespace penwhisk
