// Geometry of applications that answer in window coordinates: their window's place on the
// screen comes from X.

#include <atspi/atspi.h>

#include "platform/linux/AtspiCalls.h"
#include "platform/linux/AtspiReader.h"
#include "platform/linux/X11WindowOrigin.h"
#include "platform/linux/XcbConnection.h"

namespace penwhisk {

using namespace atspicalls;

namespace {

// How many ancestors are climbed to an element's window.
constexpr int kMaxWindowDepth = 256;

/// The window that holds `a` (its ancestor just below the application), with a reference; null
/// when it cannot be found.
AtspiAccessible* windowOf(AtspiAccessible* a) {
  // The loop takes its own reference so it can drop each node it climbs past in the same way,
  // leaving the caller's reference alone.
  AtspiAccessible* node = static_cast<AtspiAccessible*>(g_object_ref(a));
  for (int depth = 0; depth < kMaxWindowDepth; ++depth) {
    CallError err;
    AtspiAccessible* parent = atspi_accessible_get_parent(node, err.out());
    if (parent == nullptr) {
      break;
    }
    CallError roleErr;
    const std::optional<AtspiRole> parentRole = roleOf(parent, roleErr);
    // A failed role lookup counts as "not the application" and the climb goes on. Only a parent
    // confirmed as the application stops it.
    if (parentRole && *parentRole == ATSPI_ROLE_APPLICATION) {
      g_object_unref(parent);
      return node;
    }
    g_object_unref(node);
    node = parent;
  }
  // The climb ran out of depth or reached a node without a parent. An element with no parent at
  // all therefore has no window.
  g_object_unref(node);
  return nullptr;
}

}  // namespace

std::optional<std::int64_t> AtspiReader::pidOf(AtspiAccessible* a) {
  const AtspiApplication* app = a->parent.app;
  if (app == nullptr || app->bus_name == nullptr) {
    return std::nullopt;
  }
  // The pid is cached per bus name, so each application connection is asked only once.
  auto known = m_pidByBusName.find(app->bus_name);
  if (known == m_pidByBusName.end()) {
    // The bus daemon answers this one, not the application.
    CallError err;
    const guint pid = atspi_accessible_get_process_id(a, err.out());
    if (err) {
      return std::nullopt;
    }
    known = m_pidByBusName.emplace(app->bus_name, pid).first;
  }
  return known->second;
}

std::optional<Rect> AtspiReader::onScreen(AtspiAccessible* a, const Rect& extents) {
  // Extents from toolkits other than GTK4 are already screen coordinates and are returned
  // unchanged.
  if (!isGtk4Toolkit(a)) {
    return extents;
  }
  const std::optional<Point> origin = windowContentOrigin(a);
  if (!origin) {
    return std::nullopt;
  }
  // With extents at (10,20) and a content origin at (100,50), the result is placed at (110,70)
  // with the same size.
  return Rect(extents.x() + origin->x, extents.y() + origin->y, extents.width(), extents.height());
}

std::optional<Point> AtspiReader::windowContentOrigin(AtspiAccessible* a) {
  AtspiAccessible* window = windowOf(a);
  if (window == nullptr) {
    return std::nullopt;
  }
  const std::string key = keyOf(window);
  const auto now = std::chrono::steady_clock::now();
  if (const auto known = m_windowOrigins.find(key);
      known != m_windowOrigins.end() && now - known->second.first <= AtspiCache::kFreshFor) {
    g_object_unref(window);
    return known->second.second;
  }
  CallError err;
  const std::optional<std::string> title = m_cache.name(window, err);
  const std::optional<Rect> content = componentRect(window, err);
  const std::optional<std::int64_t> pid = pidOf(window);
  g_object_unref(window);
  if (!title || !content || !pid) {
    return std::nullopt;
  }
  if (!m_x) {
    // The X connection is opened on first need and then kept. A connection that is not ok stays in
    // place and is checked again on each call.
    m_x = std::make_unique<x11::XcbConnection>();
  }
  if (!m_x->ok()) {
    return std::nullopt;
  }
  const std::optional<Point> origin = x11::contentOrigin(*m_x, *pid, *title, content->size);
  if (origin) {
    // Past 64 windows the whole cache is dropped rather than single entries. Only origins that
    // were found are stored, so a failure is retried on the next call.
    if (m_windowOrigins.size() > 64) {
      m_windowOrigins.clear();
    }
    m_windowOrigins[key] = {now, *origin};
  }
  return origin;
}

}  // namespace penwhisk
