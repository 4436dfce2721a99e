#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/linux/AtspiCalls.h"
#include "platform/linux/TextOffsets.h"

namespace penwhisk {

/// What the AT-SPI worker read lately, per element (keyed by its address on the bus). A
/// snapshot asks for the same text, selection and states several times within a few
/// milliseconds, and each read is a round trip to the other application (up to a millisecond
/// for Qt): reads stay good for `freshFor`, and any event of the element (text, caret,
/// selection, state, name) or a write of ours drops them at once. Roles never change and are
/// kept. Worker thread only.
class AtspiCache final {
 public:
  static constexpr std::chrono::milliseconds kFreshFor{50};

  explicit AtspiCache(std::chrono::milliseconds freshFor = kFreshFor);

  /// The element's states; null when they cannot be read.
  std::shared_ptr<AtspiStateSet> states(AtspiAccessible* a);
  bool hasState(AtspiAccessible* a, AtspiStateType state);
  /// The element's text with its toolkit's offsets; nothing without a text interface or on
  /// failure (then `err` is set).
  std::shared_ptr<const TextOffsets> text(AtspiAccessible* a, atspicalls::CallError& err);
  /// The first selection, or the caret as an empty range, in toolkit offsets.
  std::optional<std::pair<gint, gint>> selection(AtspiAccessible* a, atspicalls::CallError& err);
  std::optional<std::string> name(AtspiAccessible* a, atspicalls::CallError& err);
  /// `atspicalls::rangeRect`, remembered.
  std::optional<Rect> rangeRect(AtspiAccessible* a, gint from, gint to);

  /// The role in the core's vocabulary, once worked out.
  std::optional<std::string> role(AtspiAccessible* a) const;
  void setRole(AtspiAccessible* a, const std::string& role);

  /// Forgets what was read of the element (not its role).
  void invalidate(AtspiAccessible* a);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point readAt;
    std::shared_ptr<AtspiStateSet> states;
    std::shared_ptr<const TextOffsets> text;
    std::optional<std::pair<gint, gint>> selection;
    std::optional<std::string> name;
    std::map<std::pair<gint, gint>, std::optional<Rect>> ranges;
  };
  /// The element's entry, emptied first when it has gone stale.
  Entry& entry(AtspiAccessible* a);

  std::chrono::milliseconds m_freshFor;
  std::unordered_map<std::string, Entry> m_entries;
  std::unordered_map<std::string, std::string> m_roles;
};

}  // namespace penwhisk
