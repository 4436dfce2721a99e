#pragma once

#include <string>
#include <string_view>

namespace penwhisk {

/// The plain-text form of rendered Markdown, the one written beside the rich text: what a reader
/// of plain text needs of the structure stays (list numbers as written and bullets, task boxes,
/// quotes as "> ", code blocks verbatim, table rows with " | " between cells, the model's line
/// breaks, a blank line between blocks, a link's address after its text); inline marks
/// (emphasis, code backticks, heading hashes) go, and images are left out as in the rich text.
/// `dialectFlags` are md4c's parser flags, the same as `QTextDocument::MarkdownFeatures`.
std::string markdownPlainText(std::string_view markdown, unsigned dialectFlags);

}  // namespace penwhisk
