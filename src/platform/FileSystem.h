#pragma once

#include <optional>
#include <string>

#include "platform/Workspace.h"

namespace penwhisk {

/// Files of other applications, read to tell application kinds apart.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Whether a file or folder exists at `path`.
  virtual bool fileExists(const std::string& path) const = 0;
  /// The dictionary of the property list at `path` (an application's Info.plist); nothing when
  /// there is none or it cannot be read.
  virtual std::optional<ApplicationBundle::InfoDictionary> propertyList(
      const std::string& path) const = 0;
};

}  // namespace penwhisk
