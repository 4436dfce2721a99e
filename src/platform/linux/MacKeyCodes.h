#pragma once

#include <cstdint>
#include <optional>

namespace penwhisk {

/// The core's key codes are macOS virtual key codes, which name positions of the ANSI
/// keyboard. On X the meaning of a key is its keysym, so the translation goes through the
/// keysym the key produces: "slash" is 44 whatever the layout puts it on.

/// The key code of a keysym (letters in either case); nothing for keysyms without one.
std::optional<std::uint16_t> macKeyCodeForKeysym(std::uint32_t keysym);
/// The keysym to press for a key code (letters lower case); nothing for unknown codes.
std::optional<std::uint32_t> keysymForMacKeyCode(std::uint16_t keyCode);

/// The key code given to keys that have none of their own (any code the core compares with
/// is a real one, so this one never matches).
inline constexpr std::uint16_t kUnmappedMacKeyCode = 0xFFFF;

}  // namespace penwhisk
