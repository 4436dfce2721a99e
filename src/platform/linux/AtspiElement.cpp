/*
 * Wraps one libatspi reference; the bus name and path copied at construction are the element's
 * identity, so comparing and hashing never call the application. The destructor releases the
 * reference on the worker, at once when already there, else through `post`; with the worker gone
 * it is not released.
 */
#include "platform/linux/AtspiElement.h"

#include <atspi/atspi.h>

#include <functional>

#include "platform/linux/AtspiWorker.h"

namespace penwhisk {

AtspiElement::AtspiElement(AtspiAccessible* accessible, std::weak_ptr<AtspiWorker> worker,
                           std::optional<std::int64_t> processId)
    : m_accessible(accessible), m_processId(processId), m_worker(std::move(worker)) {
  const AtspiObject& object = accessible->parent;
  if (object.app != nullptr && object.app->bus_name != nullptr) {
    m_busName = object.app->bus_name;
  }
  if (object.path != nullptr) {
    m_path = object.path;
  }
}

AtspiElement::~AtspiElement() {
  AtspiAccessible* accessible = m_accessible;
  const std::shared_ptr<AtspiWorker> worker = m_worker.lock();
  if (!worker) {
    return;  // the worker is gone and libatspi with it: nothing left to release to
  }
  if (worker->onWorker()) {
    g_object_unref(accessible);
  } else {
    worker->post([accessible] { g_object_unref(accessible); });
  }
}

bool AtspiElement::isSameElement(const Element& other) const {
  const auto* o = dynamic_cast<const AtspiElement*>(&other);
  // Other kinds of element never match.
  return o != nullptr && o->m_busName == m_busName && o->m_path == m_path;
}

std::size_t AtspiElement::identityHash() const {
  // The shift keeps an equal bus name and path from cancelling out.
  return std::hash<std::string>()(m_busName) ^ (std::hash<std::string>()(m_path) << 1);
}

}  // namespace penwhisk
