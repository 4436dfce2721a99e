/*
 * Installs one global monitor for the event types in kEventMask, re-emits each delivered event as
 * the globalEvent signal and removes the monitor on destruction.
 */
#include "overlay/control/EventHandler.h"

#include <QPointer>

namespace penwhisk {

// Ties the numeric mask to the named event types, so the two cannot drift apart.
static_assert(EventHandler::kEventMask ==
              (eventMaskBit(GlobalEvent::leftMouseDown) | eventMaskBit(GlobalEvent::leftMouseUp) |
               eventMaskBit(GlobalEvent::rightMouseDown) | eventMaskBit(GlobalEvent::keyDown) |
               eventMaskBit(GlobalEvent::scrollWheel) | eventMaskBit(GlobalEvent::otherMouseDown)));

EventHandler::EventHandler(EventMonitor* monitor, QObject* parent)
    : QObject(parent), m_monitor(monitor) {
  if (m_monitor == nullptr) {
    return;
  }
  // The callback checks a QPointer, so an event delivered after destruction emits nothing.
  QPointer<EventHandler> self(this);
  m_globalMonitor = m_monitor->addGlobalMonitor(kEventMask, [self](const GlobalEvent& event) {
    if (self) {
      emit self->globalEvent(event);
    }
  });
}

EventHandler::~EventHandler() {
  // Only a monitor that was actually installed is removed.
  if (m_monitor != nullptr && m_globalMonitor) {
    m_monitor->removeMonitor(*m_globalMonitor);
  }
}

}  // namespace penwhisk
