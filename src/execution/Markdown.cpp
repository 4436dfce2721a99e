/*
 * Decides whether text looks like Markdown with seven PCRE2 patterns compiled once, and if so
 * renders it through a QTextDocument into HTML plus a plain-text form. Rendering parses with
 * GitHub's dialect and raw HTML off, strips image fragments, and restyles every fragment with
 * palette colours, code fonts and table borders. The same feature bits go to markdownPlainText, so
 * the plain form is parsed under the same dialect.
 */
#include "execution/Markdown.h"

// Must come before pcre2.h: it selects the 8-bit code-unit functions, which take the UTF-8 bytes
// of a std::string directly.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <array>
#include <memory>
#include <vector>

#include "execution/MarkdownPlainText.h"

namespace penwhisk {
namespace {

// Character for character as they are kept; order matters only for speed.
constexpr std::array<std::string_view, 7> kMarkdownPatterns = {
    R"((^|\n)[-*+]\s)",    // bullet item
    R"((^|\n)\d+\.\s)",    // numbered item
    R"(\[.+?\]\(.+?\))",   // link
    R"(^\|.+\|$)",         // the whole text is one table row
    R"(^\s*#)",            // heading at the start
    R"(`.+?`)",            // inline code
    R"(^```[\s\S]*?```)",  // leading closed code fence
};

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

std::vector<Code> compilePatterns() {
  // "$" only at the very end (not before a final line feed), "." never crosses any line end,
  // \s and \d are Unicode-aware, and invalid UTF-8 in the text simply fails to match.
  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
      pcre2_compile_context_create(nullptr));
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF;
  std::vector<Code> codes;
  for (const std::string_view pattern : kMarkdownPatterns) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // A pattern that fails to compile is stored as null, which matches() treats as no match; error
    // and offset are not read.
    codes.emplace_back(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     options, &error, &offset, context.get()));
  }
  return codes;
}

const std::vector<Code>& markdownPatterns() {
  // Compiled once, on first use; initialisation of a function-local static is thread-safe.
  static const std::vector<Code> codes = compilePatterns();
  return codes;
}

bool matches(const Code& code, std::string_view text) {
  if (!code) {
    return false;
  }
  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  // rc is negative both on no match and on a matching error, so both count as false.
  const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                             0, data.get(), nullptr);
  return rc >= 0;
}

// Nothing referenced by the text is ever fetched, local files included.
class DetachedTextDocument final : public QTextDocument {
 protected:
  // An empty QVariant for every resource means images and other references resolve to nothing.
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

const QStringList& codeFontFamilies() {
  static const QStringList families = {"Consolas", "Andale Mono", "Courier New", "Courier",
                                       "monospace"};
  return families;
}

bool isCodeBlock(const QTextBlock& block) {
  const QTextBlockFormat format = block.blockFormat();
  // A block counts as code when it came from a fence, carries a language, or its block character
  // format is fixed-pitch.
  return format.hasProperty(QTextFormat::BlockCodeFence) ||
         format.hasProperty(QTextFormat::BlockCodeLanguage) || block.charFormat().fontFixedPitch();
}

void removeImages(QTextDocument& document) {
  // Collect first: editing while walking invalidates the fragment iterators.
  std::vector<std::pair<int, int>> ranges;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.isValid() && fragment.charFormat().isImageFormat()) {
        ranges.emplace_back(fragment.position(), fragment.length());
      }
    }
  }
  // Removed from the last range back, so earlier positions stay valid as text is deleted.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    QTextCursor cursor(&document);
    cursor.setPosition(it->first);
    cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
}

// Recurses through every child frame, so nested tables also get the border colour.
void styleTables(QTextFrame* frame, const QColor& border) {
  for (QTextFrame* child : frame->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(child)) {
      QTextTableFormat format = table->format();
      format.setBorderBrush(border);
      table->setFormat(format);
    }
    styleTables(child, border);
  }
}

void applyStyle(QTextDocument& document) {
  const QPalette palette = QGuiApplication::palette();
  const QColor textColor = palette.color(QPalette::Text);
  const QColor textBackground = palette.color(QPalette::Base);
  const QColor quoteColor("#99c");

  QFont body;
  body.setFamilies({"-apple-system", "sans-serif"});
  body.setPointSize(12);
  document.setDefaultFont(body);

  // Gather first, then format: merging formats re-splits fragments under a live iterator.
  struct Span {
    int position;
    int length;
    QTextCharFormat format;
  };
  std::vector<Span> spans;
  std::vector<QTextBlock> codeBlocks;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const bool codeBlock = isCodeBlock(block);
    const bool quote = block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) > 0;
    if (codeBlock) {
      codeBlocks.push_back(block);
    }
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) {
        continue;
      }
      QTextCharFormat format;
      // Every fragment gets a foreground; code blocks get the code families at 12 points and
      // inline code at 13, against the 12-point body font.
      format.setForeground(quote ? quoteColor : textColor);
      if (codeBlock || fragment.charFormat().fontFixedPitch()) {
        format.setFontFamilies(codeFontFamilies());
        format.setFontPointSize(codeBlock ? 12 : 13);
      }
      spans.push_back({fragment.position(), fragment.length(), format});
    }
  }
  // Code blocks get the palette's Base colour as background, set on the block rather than on the
  // characters.
  for (const QTextBlock& block : codeBlocks) {
    QTextBlockFormat format = block.blockFormat();
    format.setBackground(textBackground);
    QTextCursor(block).setBlockFormat(format);
  }
  for (const Span& span : spans) {
    QTextCursor cursor(&document);
    cursor.setPosition(span.position);
    cursor.setPosition(span.position + span.length, QTextCursor::KeepAnchor);
    // Merging keeps bold, italics and links, overriding only the properties set in the span's
    // format.
    cursor.mergeCharFormat(span.format);
  }
  styleTables(document.rootFrame(), QColor("#bbb"));
}

}  // namespace

bool containsMarkdown(std::string_view text) {
  // Any one match is enough: "see `x`" matches inline code, but "text" followed by a line feed and
  // "# Title" matches none, as the heading pattern allows only whitespace before "#".
  for (const Code& code : markdownPatterns()) {
    if (matches(code, text)) {
      return true;
    }
  }
  return false;
}

std::optional<AttributedText> markdownAttributedString(const std::string& text) {
  // Text that matches no pattern yields nothing, without building a document.
  if (!containsMarkdown(text)) {
    return std::nullopt;
  }
  // GitHub's dialect; raw HTML stays text. The plain form is parsed with the same flags.
  const QTextDocument::MarkdownFeatures features =
      QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub) |
      QTextDocument::MarkdownNoHTML;
  DetachedTextDocument document;
  document.setMarkdown(QString::fromStdString(text), features);
  removeImages(document);
  // Once images are removed the document may hold no text; then nothing is returned instead of
  // empty HTML.
  if (document.isEmpty()) {
    return std::nullopt;
  }
  applyStyle(document);
  // The HTML carries the styling; the plain form re-parses the original Markdown with md4c, using
  // the same feature bits as parser flags.
  return AttributedText{document.toHtml().toStdString(),
                        markdownPlainText(text, static_cast<unsigned>(features.toInt()))};
}

}  // namespace penwhisk
