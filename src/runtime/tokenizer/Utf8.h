#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace penwhisk::runtime::utf8 {

/// Length of the well-formed UTF-8 sequence starting at text[pos], or 0 when the bytes there are
/// not one (stray continuation byte, overlong form, surrogate, out of range, or cut short).
std::size_t sequenceLength(std::string_view text, std::size_t pos);

/// Decodes the well-formed sequence at text[pos] of the given length.
char32_t decodeAt(std::string_view text, std::size_t pos, std::size_t length);

/// Appends the UTF-8 form of a code point.
void append(std::string& out, char32_t codePoint);

/// True when the whole text is well-formed UTF-8.
bool isValid(std::string_view text);

/// The text with every ill-formed part replaced by U+FFFD (one per maximal ill-formed subpart,
/// as Rust's and Python's lossy decoders do).
std::string toValidLossy(std::string_view text);

/// Number of bytes at the end of the text that begin a well-formed sequence but stop before it
/// is complete (0 to 3). These bytes may be completed by bytes that are still to come.
std::size_t incompleteTailLength(std::string_view text);

/// Python's str.isspace() for one code point.
bool isPythonSpace(char32_t codePoint);

}  // namespace penwhisk::runtime::utf8
