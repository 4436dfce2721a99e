#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace penwhisk {

/// Each string-backed enumeration specialises this with `kCases`: its cases in declaration order,
/// each with the raw value that is stored and sent.
template <typename E>
struct RawValues;

template <typename E>
constexpr std::string_view rawValue(E value) {
  for (const auto& [c, raw] : RawValues<E>::kCases) {
    if (c == value) {
      return raw;
    }
  }
  return {};
}

/// The case named by `raw`, or nothing when it names no case.
template <typename E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
  for (const auto& [c, r] : RawValues<E>::kCases) {
    if (r == raw) {
      return c;
    }
  }
  return std::nullopt;
}

/// Every case in declaration order.
template <typename E>
constexpr auto allCases() {
  std::array<E, RawValues<E>::kCases.size()> cases{};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i] = RawValues<E>::kCases[i].first;
  }
  return cases;
}

}  // namespace penwhisk
