/*
 * Remembers what the AT-SPI worker read of each element for a short span, so the repeated reads of
 * one snapshot cost one round trip each. Every getter goes through `entry`, which empties and
 * restamps an entry older than `m_freshFor`; the getter then fills its own field on first use and
 * returns that field afterwards. Roles live in a separate map that never ages and is only cleared
 * whole past its bound. `invalidate` drops an element's entry, so its next read asks the
 * application again.
 */
#include "platform/linux/AtspiCache.h"

#include <algorithm>

namespace penwhisk {

using atspicalls::CallError;
using atspicalls::keyOf;
using atspicalls::takeString;

namespace {

// Bounds on what is kept: a long session visits many elements.
constexpr std::size_t kMaxEntries = 256;
constexpr std::size_t kMaxRoles = 4096;

}  // namespace

AtspiCache::AtspiCache(std::chrono::milliseconds freshFor) : m_freshFor(freshFor) {}

AtspiCache::Entry& AtspiCache::entry(AtspiAccessible* a) {
  const auto now = std::chrono::steady_clock::now();
  // Pruning starts only above 256 entries and removes only the stale ones; fresh entries stay.
  if (m_entries.size() > kMaxEntries) {
    std::erase_if(m_entries, [&](const auto& e) { return now - e.second.readAt > m_freshFor; });
  }
  Entry& e = m_entries[keyOf(a)];
  // The stamp is set only here, so freshness counts from the first read after a reset: with 50 ms,
  // reads at 0, 30 and 49 ms share one answer, and a read at 60 ms empties the entry.
  if (now - e.readAt > m_freshFor) {
    e = Entry{};
    e.readAt = now;
  }
  return e;
}

std::shared_ptr<AtspiStateSet> AtspiCache::states(AtspiAccessible* a) {
  Entry& e = entry(a);
  if (!e.states) {
    // A failed read caches nothing, so the next call asks again.
    if (AtspiStateSet* set = atspi_accessible_get_state_set(a)) {
      e.states = std::shared_ptr<AtspiStateSet>(set, [](AtspiStateSet* s) { g_object_unref(s); });
    }
  }
  return e.states;
}

bool AtspiCache::hasState(AtspiAccessible* a, AtspiStateType state) {
  const std::shared_ptr<AtspiStateSet> set = states(a);
  return set && atspi_state_set_contains(set.get(), state);
}

std::shared_ptr<const TextOffsets> AtspiCache::text(AtspiAccessible* a, CallError& err) {
  Entry& e = entry(a);
  if (e.text) {
    return e.text;
  }
  if (!atspicalls::implementsText(a)) {
    return nullptr;
  }
  const std::string toolkit = atspicalls::toolkitName(a);
  // GTK and Qt both read -1 as "to the end"; the count is needed only to tell the units of
  // another toolkit.
  const bool known = toolkit == "gtk" || toolkit == "GTK" || toolkit == "Qt" || toolkit == "qt";
  // For GTK and Qt one call reads everything; another toolkit costs a count call first, and that
  // count also goes to `fromToolkit`.
  gint count = -1;
  if (!known) {
    count = atspi_text_get_character_count(ATSPI_TEXT(a), err.out());
    if (err) {
      return nullptr;
    }
  }
  const std::string utf8 = takeString(atspi_text_get_text(ATSPI_TEXT(a), 0, count, err.out()));
  if (err) {
    return nullptr;
  }
  e.text = std::make_shared<const TextOffsets>(TextOffsets::fromToolkit(utf8, count, toolkit));
  return e.text;
}

std::optional<std::pair<gint, gint>> AtspiCache::selection(AtspiAccessible* a, CallError& err) {
  Entry& e = entry(a);
  if (e.selection) {
    return e.selection;
  }
  AtspiText* text = ATSPI_TEXT(a);
  const gint n = atspi_text_get_n_selections(text, err.out());
  if (!err && n > 0) {
    AtspiRange* range = atspi_text_get_selection(text, 0, err.out());
    if (!err && range != nullptr) {
      // Either direction gives an ordered pair: offsets 7 and 3 become (3, 7).
      const gint start = std::min(range->start_offset, range->end_offset);
      const gint end = std::max(range->start_offset, range->end_offset);
      g_free(range);
      // Qt reports an empty selection at the caret for a field without one.
      if (end > start) {
        e.selection = std::pair(start, end);
        return e.selection;
      }
    }
  }
  // A failed count or range read also ends up here; `out()` clears that error before the caret is
  // asked for.
  const gint caret = atspi_text_get_caret_offset(text, err.out());
  if (err) {
    return std::nullopt;
  }
  // The caret as an empty range: caret 5 gives (5, 5), cached like a selection.
  e.selection = std::pair(caret, caret);
  return e.selection;
}

std::optional<std::string> AtspiCache::name(AtspiAccessible* a, CallError& err) {
  Entry& e = entry(a);
  if (!e.name) {
    std::string value = takeString(atspi_accessible_get_name(a, err.out()));
    if (err) {
      return std::nullopt;
    }
    e.name = std::move(value);
  }
  return e.name;
}

std::optional<Rect> AtspiCache::rangeRect(AtspiAccessible* a, gint from, gint to) {
  Entry& e = entry(a);
  const auto it = e.ranges.find({from, to});
  if (it != e.ranges.end()) {
    return it->second;
  }
  std::optional<Rect> r = atspicalls::rangeRect(a, from, to);
  // An absent rect is remembered too, so a range without extents is not asked for again while the
  // entry is fresh.
  e.ranges.emplace(std::pair(from, to), r);
  return r;
}

std::optional<std::string> AtspiCache::role(AtspiAccessible* a) const {
  const auto it = m_roles.find(keyOf(a));
  return it == m_roles.end() ? std::nullopt : std::optional(it->second);
}

void AtspiCache::setRole(AtspiAccessible* a, const std::string& role) {
  // Past 4096 roles all of them are dropped at once and worked out again as elements come back.
  if (m_roles.size() > kMaxRoles) {
    m_roles.clear();
  }
  m_roles[keyOf(a)] = role;
}

void AtspiCache::invalidate(AtspiAccessible* a) {
  m_entries.erase(keyOf(a));
}

}  // namespace penwhisk
