#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/AttributedText.h"

namespace penwhisk {

/// True when the text looks like Markdown: one of seven patterns (a bullet or numbered item at
/// a line start, a link, a whole-text table row, a leading heading, inline code, a leading
/// closed code fence) matches. "^" and "$" anchor to the whole text; "." stops at line ends.
bool containsMarkdown(std::string_view text);

/// The text rendered from Markdown, or nothing when it does not look like Markdown or renders
/// to nothing. Raw HTML stays text and images are dropped: nothing is loaded from anywhere.
/// Needs a QGuiApplication; call on the main thread.
std::optional<AttributedText> markdownAttributedString(const std::string& text);

}  // namespace penwhisk
