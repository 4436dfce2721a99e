#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace penwhisk {

/// Facts about a running process read from procfs. `procRoot` is "/proc" except in tests.
/// Every read is bounded in size; a process that is gone (or not ours to read) gives nothing.
class ProcessInfo final {
 public:
  explicit ProcessInfo(std::string procRoot = "/proc") : m_procRoot(std::move(procRoot)) {}

  /// The executable's path (as the process sees it; inside a sandbox that is its own view).
  std::optional<std::string> executablePath(std::int64_t pid) const;
  /// The value of one variable of the environment the process started with.
  std::optional<std::string> environmentValue(std::int64_t pid, const std::string& name) const;
  /// The flatpak application id: [Application] name of the sandbox's .flatpak-info, or the
  /// "app-flatpak-<id>-<n>.scope" systemd unit of its cgroup.
  std::optional<std::string> flatpakApplicationId(std::int64_t pid) const;
  /// Whether a file the process maps has a file name containing `namePart`.
  bool mapsLibrary(std::int64_t pid, const std::string& namePart) const;
  /// The start time in clock ticks after boot: with the pid, it names one process for good.
  std::optional<std::uint64_t> startTime(std::int64_t pid) const;

 private:
  std::string path(std::int64_t pid, const char* leaf) const;
  std::string m_procRoot;
};

}  // namespace penwhisk
