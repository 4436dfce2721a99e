#pragma once

#include "platform/FileSystem.h"

namespace penwhisk {

/// Files through POSIX calls. Linux applications carry no property lists, so
/// `propertyList` answers nothing: the Electron and Qt rules that need one fall through to
/// their file markers.
class PosixFileSystem final : public FileSystem {
 public:
  bool fileExists(const std::string& path) const override;
  std::optional<ApplicationBundle::InfoDictionary> propertyList(
      const std::string& path) const override;
};

}  // namespace penwhisk
