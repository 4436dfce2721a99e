#include "platform/linux/X11Workspace.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>

#include "platform/DesktopEntryFile.h"
#include "platform/Screens.h"
#include "platform/linux/DisplayScale.h"
#include "platform/linux/XcbConnection.h"

namespace penwhisk {

namespace {

// Installed applications change rarely; rescanning their entries at most this often keeps
// identifying an application cheap (it runs for every snapshot) and still notices new ones.
constexpr std::chrono::seconds kInstalledLifetime{10};
// Bounds on the scan of the applications directories.
constexpr int kMaxEntryDepth = 4;
constexpr std::size_t kMaxEntries = 20000;
// Identified processes kept; past this the cache starts over (pids are reused).
constexpr std::size_t kMaxKnownProcesses = 512;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return path;
  }
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

}  // namespace

X11Workspace::X11Workspace(const Screens* screens, const DisplayScale* scale)
    : X11Workspace(DesktopEntryWorkspace::defaultApplicationDirs(), "/proc", screens, scale) {}

X11Workspace::X11Workspace(std::vector<std::string> applicationDirs, std::string procRoot,
                           const Screens* screens, const DisplayScale* scale)
    : m_screens(screens),
      m_scale(scale),
      m_entries(std::move(applicationDirs)),
      m_proc(std::move(procRoot)),
      m_x(std::make_unique<x11::XcbConnection>()) {}

X11Workspace::~X11Workspace() = default;

std::vector<std::string> X11Workspace::applicationURLs(const std::string& bundleIdentifier) const {
  return m_entries.applicationURLs(bundleIdentifier);
}

const std::map<std::string, X11Workspace::InstalledEntry>& X11Workspace::installedLocked() const {
  const auto now = std::chrono::steady_clock::now();
  if (m_installedValid && now - m_installedAt < kInstalledLifetime) {
    return m_installed;
  }
  m_installed.clear();
  std::set<std::string> taken;  // ids seen at a higher precedence, hidden ones included
  std::size_t count = 0;
  for (const auto& dir : m_entries.applicationDirs()) {
    std::error_code error;
    const std::filesystem::path base(dir);
    std::filesystem::recursive_directory_iterator it(
        base, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator() && count < kMaxEntries;
         it.increment(error)) {
      if (it.depth() >= kMaxEntryDepth) {
        it.disable_recursion_pending();
      }
      const std::filesystem::path& path = it->path();
      if (path.extension() != ".desktop" || !it->is_regular_file(error)) {
        continue;
      }
      ++count;
      // The id is the path below the directory with "/" as "-".
      std::string id = path.lexically_relative(base).string();
      id.resize(id.size() - std::string_view(".desktop").size());
      std::replace(id.begin(), id.end(), '/', '-');
      if (!taken.insert(id).second) {
        continue;
      }
      const std::optional<DesktopEntryFile> entry = DesktopEntryFile::read(path.string());
      if (!entry) {
        continue;
      }
      const std::string hidden = entry->value("Hidden").value_or("");
      if (hidden == "true" || hidden == "1") {
        continue;
      }
      m_installed.emplace(
          id, InstalledEntry{path.string(), entry->value("StartupWMClass").value_or("")});
    }
  }
  m_installedAt = now;
  m_installedValid = true;
  return m_installed;
}

std::optional<std::string> X11Workspace::idFromDesktopFilePath(const std::string& path) const {
  if (!path.ends_with(".desktop") || path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::string relative;
  for (const auto& dir : m_entries.applicationDirs()) {
    const std::string prefix = withoutTrailingSlashes(dir) + "/";
    if (path.starts_with(prefix)) {
      relative = path.substr(prefix.size());
      break;
    }
  }
  if (relative.empty()) {
    relative = fileNameOf(path);
  }
  relative.resize(relative.size() - std::string_view(".desktop").size());
  std::replace(relative.begin(), relative.end(), '/', '-');
  if (relative.empty()) {
    return std::nullopt;
  }
  return relative;
}

std::optional<std::string> X11Workspace::idFromWmClass(const std::string& instance,
                                                       const std::string& cls) const {
  const auto& installed = installedLocked();
  for (const auto& name : {cls, instance}) {
    if (name.empty()) {
      continue;
    }
    for (const auto& [id, entry] : installed) {
      if (entry.startupWmClass == name) {
        return id;
      }
    }
  }
  for (const auto& name : {cls, instance}) {
    if (name.empty()) {
      continue;
    }
    const std::string wanted = lower(name);
    for (const auto& [id, entry] : installed) {
      if (lower(id) == wanted) {
        return id;
      }
    }
  }
  return std::nullopt;
}

std::string X11Workspace::identify(std::int64_t pid, std::uint32_t window) const {
  std::lock_guard lock(m_mutex);
  if (auto id = m_proc.flatpakApplicationId(pid)) {
    return *id;
  }
  // The variable is inherited by everything the launched program starts (a terminal's
  // shells and their programs): it names this process only when the pid beside it is ours.
  const auto launchedFile = m_proc.environmentValue(pid, "GIO_LAUNCHED_DESKTOP_FILE");
  const auto launchedPid = m_proc.environmentValue(pid, "GIO_LAUNCHED_DESKTOP_FILE_PID");
  if (launchedFile && launchedPid && *launchedPid == std::to_string(pid)) {
    if (auto id = idFromDesktopFilePath(*launchedFile)) {
      return *id;
    }
  }
  if (window != 0 && m_x->ok()) {
    if (auto id = x11::stringProperty(*m_x, window, "_GTK_APPLICATION_ID"); id && !id->empty()) {
      return *id;
    }
    if (const auto names = x11::wmClass(*m_x, window)) {
      if (auto id = idFromWmClass(names->first, names->second)) {
        return *id;
      }
    }
  }
  const std::optional<std::string> executable = m_proc.executablePath(pid);
  return executable ? fileNameOf(*executable) : std::string();
}

RunningApplication X11Workspace::describeLocked(std::int64_t pid, std::uint32_t window) const {
  const std::optional<std::uint64_t> started = m_proc.startTime(pid);
  const auto key = std::pair{pid, started.value_or(0)};
  if (started && window != 0) {
    if (const auto it = m_known.find(key); it != m_known.end()) {
      return it->second;
    }
  }
  RunningApplication app;
  app.processIdentifier = pid;
  if (const auto executable = m_proc.executablePath(pid)) {
    app.bundleURL = folderOf(*executable);
  }
  const std::string id = identify(pid, window);
  if (!id.empty()) {
    app.bundleIdentifier = id;
    const std::vector<std::string> urls = m_entries.applicationURLs(id);
    if (!urls.empty()) {
      if (const auto entry = DesktopEntryFile::read(urls.front())) {
        app.localizedName = entry->localizedValue("Name", DesktopEntryFile::messageLocale());
      }
    }
    if (!app.localizedName) {
      app.localizedName = id;
    }
  }
  if (started && window != 0) {
    if (m_known.size() >= kMaxKnownProcesses) {
      m_known.clear();
    }
    m_known.emplace(key, app);
  }
  return app;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() const {
  std::lock_guard lock(m_mutex);
  if (!m_x->ok()) {
    return std::nullopt;
  }
  const std::optional<xcb_window_t> window = x11::activeClientWindow(*m_x);
  if (!window) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> pid = x11::windowPid(*m_x, *window);
  if (!pid) {
    return std::nullopt;
  }
  return describeLocked(*pid, *window);
}

std::vector<RunningApplication> X11Workspace::runningApplications() const {
  std::lock_guard lock(m_mutex);
  std::vector<RunningApplication> apps;
  if (!m_x->ok()) {
    return apps;
  }
  std::set<std::int64_t> seen;
  for (xcb_window_t window : x11::clientList(*m_x)) {
    const std::optional<std::int64_t> pid = x11::windowPid(*m_x, window);
    if (pid && seen.insert(*pid).second) {
      apps.push_back(describeLocked(*pid, window));
    }
  }
  return apps;
}

std::optional<RunningApplication> X11Workspace::runningApplication(std::int64_t pid) const {
  std::lock_guard lock(m_mutex);
  if (pid <= 0 || !m_proc.startTime(pid)) {
    return std::nullopt;
  }
  xcb_window_t window = 0;
  if (m_x->ok()) {
    for (xcb_window_t candidate : x11::clientList(*m_x)) {
      if (x11::windowPid(*m_x, candidate) == pid) {
        window = candidate;
        break;
      }
    }
  }
  return describeLocked(pid, window);
}

// Asks the window manager to activate the process's topmost window (_NET_ACTIVE_WINDOW with
// the pager source, which focus-stealing prevention lets through: the user chose the target).
bool X11Workspace::activateApplication(std::int64_t pid) {
  std::lock_guard lock(m_mutex);
  if (!m_x->ok() || pid <= 0) {
    return false;
  }
  std::vector<xcb_window_t> stacking = x11::clientListStacking(*m_x);
  if (stacking.empty()) {
    stacking = x11::clientList(*m_x);
  }
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    if (x11::windowPid(*m_x, *it) != pid) {
      continue;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = *it;
    message.type = m_x->atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;  // source: pager
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_x->get(), 0, m_x->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(m_x->get());
    return true;
  }
  return false;
}

std::optional<std::int64_t> X11Workspace::windowOwnerProcessIdentifier(const Point& point) const {
  std::lock_guard lock(m_mutex);
  if (!m_x->ok()) {
    return std::nullopt;
  }
  double height = 0;
  if (m_screens != nullptr) {
    const std::vector<ScreenInfo> screens = m_screens->screens();
    if (!screens.empty()) {
      height = screens.front().frame.height();
    }
  }
  if (height <= 0) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_x->get())).data;
    height = screen != nullptr ? screen->height_in_pixels : 0;
  }
  // The screens' height is in points; X wants pixels.
  const Point topLeft{point.x, height - point.y};
  const Point pixels = m_scale != nullptr ? m_scale->toPixels(topLeft) : topLeft;
  const std::optional<xcb_window_t> window =
      x11::clientWindowAt(*m_x, static_cast<std::int32_t>(std::floor(pixels.x)),
                          static_cast<std::int32_t>(std::floor(pixels.y)));
  return window ? x11::windowPid(*m_x, *window) : std::nullopt;
}

std::optional<ApplicationBundle> X11Workspace::bundle(const std::string& url) const {
  if (!url.ends_with(".desktop") || !isRegularFile(url)) {
    return std::nullopt;
  }
  const std::optional<DesktopEntryFile> entry = DesktopEntryFile::read(url);
  if (!entry) {
    return std::nullopt;
  }
  ApplicationBundle bundle;
  bundle.infoDictionary["CFBundleName"] = entry->value("Name");
  bundle.infoDictionary["CFBundleExecutable"] = entry->executableName();
  bundle.localizedInfoDictionary["CFBundleName"] =
      entry->localizedValue("Name", DesktopEntryFile::messageLocale());
  for (auto* dictionary : {&bundle.infoDictionary, &bundle.localizedInfoDictionary}) {
    std::erase_if(*dictionary, [](const auto& item) { return !item.second; });
  }
  return bundle;
}

bool X11Workspace::processMapsLibrary(std::int64_t pid, const std::string& namePart) const {
  return m_proc.mapsLibrary(pid, namePart);
}

}  // namespace penwhisk
