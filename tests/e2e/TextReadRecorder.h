#pragma once

#include <string>

namespace penwhisk::e2e {

/// How many times this process has asked for the text of the element at this address on the
/// accessibility bus (connection name, object path) through `atspi_text_get_text`. Linking
/// TextReadRecorder.cpp into a test puts a recording wrapper in front of libatspi's function
/// for every caller in the program, the adapters included.
int textReadsOf(const std::string& busName, const std::string& path);

}  // namespace penwhisk::e2e
