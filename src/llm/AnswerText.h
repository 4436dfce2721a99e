#pragma once

#include <string>
#include <string_view>

namespace penwhisk {

/// `piece` as text that can be shown and inserted: invalid UTF-8 becomes U+FFFD, and of the
/// control characters only tab, line feed and carriage return stay. NUL (which cuts a text handed
/// on as a C string), BEL, backspace, escape sequences' ESC, vertical tab, form feed, DEL and the
/// C1 controls are dropped. Format characters such as the bidirectional controls are text and
/// stay; views that show an answer make them visible.
std::string answerText(std::string_view piece);

}  // namespace penwhisk
