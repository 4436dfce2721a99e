// The focus and the applications: which application a process is, its focused element and
// its focused window.

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>

#include "platform/linux/AtspiCalls.h"
#include "platform/linux/AtspiReader.h"

namespace penwhisk {

using namespace atspicalls;

namespace {

// Nodes a focus walk visits before it gives up.
constexpr int kFocusWalkNodeCap = 1500;
// How long the look for the focus in a window that was just activated may take.
constexpr std::chrono::milliseconds kActivationWalkTime{100};

}  // namespace

ElementRef AtspiReader::applicationElement(std::int64_t pid) {
  // The application found last time, while it still answers (one call instead of a look at
  // every registered application).
  const auto known = m_applicationByPid.find(pid);
  if (known != m_applicationByPid.end()) {
    CallError err;
    atspi_accessible_get_child_count(known->second, err.out());
    if (!err) {
      return wrap(static_cast<AtspiAccessible*>(g_object_ref(known->second)));
    }
    g_object_unref(known->second);
    m_applicationByPid.erase(known);
  }
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) {
    return nullptr;
  }
  CallError err;
  std::vector<AtspiAccessible*> apps = childrenOf(desktop, err);
  g_object_unref(desktop);
  ElementRef found;
  for (AtspiAccessible*& app : apps) {
    const std::string bus = app->parent.app != nullptr && app->parent.app->bus_name != nullptr
                                ? app->parent.app->bus_name
                                : "";
    auto cached = m_pidByBusName.find(bus);
    if (cached == m_pidByBusName.end()) {
      CallError pidErr;
      const guint appPid = atspi_accessible_get_process_id(app, pidErr.out());
      if (pidErr) {
        continue;
      }
      cached = m_pidByBusName.emplace(bus, appPid).first;
    }
    if (cached->second == pid) {
      if (m_applicationByPid.size() > 64) {
        forgetApplications();
      }
      m_applicationByPid[pid] = static_cast<AtspiAccessible*>(g_object_ref(app));
      found = wrap(app);
      app = nullptr;
      break;
    }
  }
  std::erase(apps, nullptr);
  unrefAll(apps);
  return found;
}

std::optional<std::int64_t> AtspiReader::processIdentifier(const AtspiElement& element) {
  const auto cached = m_pidByBusName.find(element.busName());
  if (cached != m_pidByBusName.end()) {
    return cached->second;
  }
  CallError err;
  const guint pid = atspi_accessible_get_process_id(element.accessible(), err.out());
  if (err) {
    return std::nullopt;
  }
  m_pidByBusName[element.busName()] = pid;
  return pid;
}

void AtspiReader::focusGained(AtspiAccessible* accessible) {
  if (accessible == m_lastFocused) {
    return;
  }
  if (m_lastFocused != nullptr) {
    g_object_unref(m_lastFocused);
  }
  m_lastFocused =
      accessible != nullptr ? static_cast<AtspiAccessible*>(g_object_ref(accessible)) : nullptr;
}

ElementRef AtspiReader::focusedElement(const AtspiElement& application) {
  if (m_lastFocused != nullptr && sameApplication(m_lastFocused, application.accessible())) {
    // The event may be stale (the element lost the focus without telling, or is gone).
    if (m_cache.hasState(m_lastFocused, ATSPI_STATE_FOCUSED) &&
        !m_cache.hasState(m_lastFocused, ATSPI_STATE_DEFUNCT)) {
      return wrap(static_cast<AtspiAccessible*>(g_object_ref(m_lastFocused)));
    }
  }
  return walkForFocus(application.accessible());
}

ElementRef AtspiReader::walkForFocus(AtspiAccessible* application) {
  CallError err;
  std::vector<AtspiAccessible*> windows = childrenOf(application, err);
  // Active windows first; the others after them (an application may mark none active).
  std::stable_partition(windows.begin(), windows.end(), [&](AtspiAccessible* w) {
    return m_cache.hasState(w, ATSPI_STATE_ACTIVE);
  });
  return findFocused(std::move(windows));
}

void AtspiReader::windowActivated(AtspiAccessible* window) {
  // The focused element of a window that comes to the front often sends no focus event of
  // its own. Only a short look: the walk holds up every call behind it, and a large window
  // (a browser's) takes seconds; a snapshot walks again if it has to.
  findFocused({static_cast<AtspiAccessible*>(g_object_ref(window))},
              std::chrono::steady_clock::now() + kActivationWalkTime);
}

ElementRef AtspiReader::findFocused(std::vector<AtspiAccessible*> roots,
                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Some toolkits mark FOCUSED on more than the widget that takes the keys (KWrite: fillers
  // around its text view, a tab, status-bar buttons). The first focused element narrows the
  // walk to itself; within it an editable element with a text interface wins, the deepest
  // such one (the walk narrows again to each found), else the first focused element stands.
  std::vector<AtspiAccessible*> stack(roots.rbegin(), roots.rend());
  AtspiAccessible* focused = nullptr;   // one reference held
  AtspiAccessible* editable = nullptr;  // the same
  const auto narrowTo = [&](AtspiAccessible*& held, AtspiAccessible* node) {
    if (held != nullptr) {
      g_object_unref(held);
    }
    held = static_cast<AtspiAccessible*>(g_object_ref(node));
    unrefAll(stack);
  };
  int visited = 0;
  while (!stack.empty()) {
    AtspiAccessible* node = stack.back();
    stack.pop_back();
    if (++visited > kFocusWalkNodeCap ||
        (deadline && std::chrono::steady_clock::now() > *deadline)) {
      g_object_unref(node);
      break;
    }
    const bool isFocused = m_cache.hasState(node, ATSPI_STATE_FOCUSED);
    if (isFocused && focused == nullptr) {
      narrowTo(focused, node);
    }
    if (isFocused && m_cache.hasState(node, ATSPI_STATE_EDITABLE) && implementsText(node)) {
      narrowTo(editable, node);
    }
    // GTK 4 calls only the window itself showing; the widgets in it are visible. A focused
    // element may hold the focused text in a part it calls hidden (a notebook's page tab).
    if (isFocused || m_cache.hasState(node, ATSPI_STATE_SHOWING) ||
        m_cache.hasState(node, ATSPI_STATE_VISIBLE)) {
      CallError childErr;
      std::vector<AtspiAccessible*> children = childrenOf(node, childErr);
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    g_object_unref(node);
  }
  unrefAll(stack);
  AtspiAccessible* chosen = editable != nullptr ? editable : focused;
  ElementRef found;
  if (chosen != nullptr) {
    focusGained(chosen);
    found = wrap(static_cast<AtspiAccessible*>(g_object_ref(chosen)));
  }
  if (editable != nullptr) {
    g_object_unref(editable);
  }
  if (focused != nullptr) {
    g_object_unref(focused);
  }
  return found;
}

ElementRef AtspiReader::focusedWindow(const AtspiElement& application) {
  // A snapshot asks twice in a row; the answer holds until a window event or a few
  // milliseconds pass.
  const std::string appKey = keyOf(application.accessible());
  const auto now = std::chrono::steady_clock::now();
  const auto known = m_focusedWindows.find(appKey);
  if (known != m_focusedWindows.end() && now - known->second.first <= AtspiCache::kFreshFor) {
    return wrap(static_cast<AtspiAccessible*>(g_object_ref(known->second.second)));
  }
  CallError err;
  std::vector<AtspiAccessible*> windows = childrenOf(application.accessible(), err);
  AtspiAccessible* chosen = nullptr;
  for (AtspiAccessible* w : windows) {
    if (m_cache.hasState(w, ATSPI_STATE_ACTIVE)) {
      chosen = w;
      break;
    }
  }
  if (chosen == nullptr && m_lastFocused != nullptr &&
      sameApplication(m_lastFocused, application.accessible())) {
    // The window that holds the focused element: its ancestor just below the application.
    AtspiAccessible* node = static_cast<AtspiAccessible*>(g_object_ref(m_lastFocused));
    for (int depth = 0; node != nullptr && depth < 256; ++depth) {
      const auto it = std::find(windows.begin(), windows.end(), node);
      if (it != windows.end()) {
        chosen = *it;
        break;
      }
      CallError parentErr;
      AtspiAccessible* parent = atspi_accessible_get_parent(node, parentErr.out());
      g_object_unref(node);
      node = parent;
    }
    if (node != nullptr) {
      g_object_unref(node);
    }
  }
  if (chosen == nullptr) {
    for (AtspiAccessible* w : windows) {
      if (m_cache.hasState(w, ATSPI_STATE_SHOWING) && role(w) == "AXWindow") {
        chosen = w;
        break;
      }
    }
  }
  ElementRef result;
  if (chosen != nullptr) {
    windowsChanged();
    m_focusedWindows[appKey] = {now, static_cast<AtspiAccessible*>(g_object_ref(chosen))};
    result = wrap(static_cast<AtspiAccessible*>(g_object_ref(chosen)));
  }
  unrefAll(windows);
  return result;
}

void AtspiReader::windowsChanged() {
  for (auto& [key, window] : m_focusedWindows) {
    g_object_unref(window.second);
  }
  m_focusedWindows.clear();
}

}  // namespace penwhisk
