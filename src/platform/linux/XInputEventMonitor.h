#pragma once

#include <QObject>
#include <map>
#include <memory>

#include "platform/EventMonitor.h"

namespace penwhisk {

class DisplayScale;
class Screens;
class SyntheticKeyLedger;

/// Global mouse and key events from XInput 2 raw events on the root window (master devices
/// only: all devices would report every event twice), read on a thread of its own with its own
/// X connection and handed to the main thread by queued calls. Raw events see every client's
/// input without a grab, but carry no modifier state (and XkbGetState lags behind them), so
/// modifiers are tracked from the raw key events themselves; keysyms come from the keyboard
/// map at the moment of the event.
///
/// Not delivered: events aimed at this process's windows (the window under the pointer, or
/// for keys the active window, is ours), presses of a modifier key alone, and the keys our own
/// key synthesizer posted (through the ledger). Create and use on the main thread; the reader
/// starts with the first monitor and stops on destruction.
class XInputEventMonitor final : public EventMonitor {
 public:
  /// `screens` gives the first screen's height for bottom-left locations, `scale` turns X's
  /// pixels into points (none: a point is a pixel).
  XInputEventMonitor(const Screens* screens, SyntheticKeyLedger* ledger,
                     const DisplayScale* scale = nullptr);
  ~XInputEventMonitor() override;
  XInputEventMonitor(const XInputEventMonitor&) = delete;
  XInputEventMonitor& operator=(const XInputEventMonitor&) = delete;

  std::optional<MonitorId> addGlobalMonitor(std::uint64_t mask, Handler handler) override;
  void removeMonitor(MonitorId id) override;

  /// A raw event as the reader sees it, top-left root coordinates.
  struct Observed {
    GlobalEvent event;
    std::int32_t rootX = 0;
    std::int32_t rootY = 0;
    std::int32_t rootHeight = 0;
  };

 private:
  class Reader;
  void deliver(Observed observed);

  const Screens* m_screens;
  SyntheticKeyLedger* m_ledger;
  const DisplayScale* m_scale;
  QObject m_context;  // queued calls from the reader land here, on the main thread
  std::unique_ptr<Reader> m_reader;
  struct Monitor {
    std::uint64_t mask = 0;
    Handler handler;
  };
  std::map<MonitorId, Monitor> m_monitors;
  MonitorId m_next = 0;
};

}  // namespace penwhisk
