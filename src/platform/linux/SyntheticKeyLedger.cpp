/*
 * Keeps a mutex-guarded queue of key events this process posted. `expect` appends one, and
 * `consume` removes the oldest pending entry with the same keycode and direction. Both first drop
 * entries older than kLifetime, then trim the front down to kMaxEntries.
 */
#include "platform/linux/SyntheticKeyLedger.h"

#include <algorithm>

namespace penwhisk {

namespace {
// A stuck monitor must not let the ledger grow without end.
constexpr std::size_t kMaxEntries = 256;
}  // namespace

void SyntheticKeyLedger::expire(Clock::time_point now) {
  // Entries are appended in time order, so expiry can stop at the first entry still young enough.
  while (!m_entries.empty() && now - m_entries.front().at > kLifetime) {
    m_entries.pop_front();
  }
  while (m_entries.size() > kMaxEntries) {
    m_entries.pop_front();
  }
}

void SyntheticKeyLedger::expect(std::uint8_t keycode, bool press, Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  m_entries.push_back({keycode, press, now});
  expire(now);
}

bool SyntheticKeyLedger::consume(std::uint8_t keycode, bool press, Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  expire(now);
  const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
    return entry.keycode == keycode && entry.press == press;
  });
  if (it == m_entries.end()) {
    return false;
  }
  m_entries.erase(it);
  return true;
}

}  // namespace penwhisk
