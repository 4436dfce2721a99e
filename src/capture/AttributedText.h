#pragma once

#include <cstdint>
#include <string>

namespace penwhisk {

/// Rich text for the pasteboard: the HTML form (as `QTextDocument::toHtml` gives it) and the
/// plain-text form that goes beside it. `length()` is the UTF-16 length of the plain text,
/// the unit in which the attributed form of insertion selects what it inserted.
struct AttributedText {
  std::string html;
  std::string plainText;

  std::int64_t length() const;
  /// The platform's description of the attributed text, for log lines.
  std::string description() const { return plainText + " " + html; }
};

}  // namespace penwhisk
