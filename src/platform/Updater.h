#pragma once

#include <algorithm>
#include <cctype>
#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwhisk {

/// What the update checker knows at one moment.
struct UpdaterState {
  /// Whether a check can be started now (a feed address is configured and no check is running).
  bool canCheckForUpdates = false;
  /// The newest version the update feed names, once a check has read it.
  std::optional<std::string> feedVersion;

  bool operator==(const UpdaterState&) const = default;
};

/// The software-update checker. It reads an update feed whose address is fixed when the program
/// is built and tells the user about newer versions; it never downloads or runs anything.
class Updater {
 public:
  using StateHandler = std::function<void(const UpdaterState&)>;

  virtual ~Updater() = default;

  /// Starts the checker (its background schedule, if any). Called once.
  virtual void start() = 0;
  /// The current state.
  virtual UpdaterState state() const = 0;
  /// `handler` is called on the main thread after every change of the state; one handler at a
  /// time, an empty one removes it.
  virtual void setStateHandler(StateHandler handler) = 0;
  /// The interactive check: reads the feed and shows its outcome in the checker's own windows.
  virtual void checkForUpdates() = 0;
};

/// Orders dotted version strings by their numeric components ("1.10" > "1.9", "1.2" == "1.2.0").
/// A leading "v" is ignored; a component's non-digit tail ("3-beta") is ignored after its
/// leading digits. Nothing when either string holds no number at all.
inline std::optional<std::strong_ordering> compareVersions(std::string_view a, std::string_view b) {
  const auto parse = [](std::string_view text) -> std::optional<std::vector<unsigned long long>> {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) {
      text.remove_prefix(1);
    }
    std::vector<unsigned long long> parts;
    while (!text.empty()) {
      const std::size_t dot = text.find('.');
      const std::string_view part = text.substr(0, dot);
      unsigned long long value = 0;
      std::size_t digits = 0;
      while (digits < part.size() && std::isdigit(static_cast<unsigned char>(part[digits])) &&
             digits < 18) {
        value = value * 10 + static_cast<unsigned long long>(part[digits] - '0');
        ++digits;
      }
      if (digits == 0) {
        break;
      }
      parts.push_back(value);
      if (dot == std::string_view::npos || digits < part.size()) {
        break;
      }
      text.remove_prefix(dot + 1);
    }
    if (parts.empty()) {
      return std::nullopt;
    }
    return parts;
  };
  const auto left = parse(a);
  const auto right = parse(b);
  if (!left || !right) {
    return std::nullopt;
  }
  const std::size_t n = std::max(left->size(), right->size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned long long l = i < left->size() ? (*left)[i] : 0;
    const unsigned long long r = i < right->size() ? (*right)[i] : 0;
    if (l != r) {
      return l <=> r;
    }
  }
  return std::strong_ordering::equal;
}

}  // namespace penwhisk
