/*
 * Resolves an application's display name from the workspace. The bundle at the first installed
 * location is read, and its localized, then plain, info dictionaries are tried in a fixed order.
 * The bundle identifier is returned whenever a step finds nothing.
 */
#include "execution/AppName.h"

#include <array>
#include <filesystem>

#include "platform/PlatformServices.h"
#include "platform/Workspace.h"

namespace penwhisk {
namespace {

const std::string* stringValue(const ApplicationBundle::InfoDictionary& info, const char* key) {
  const auto it = info.find(key);
  // Null when the key is absent or present without a value, so the candidate loop treats both
  // cases alike.
  return it != info.end() && it->second ? &*it->second : nullptr;
}

std::string lastComponentWithoutExtension(std::string location) {
  // Trailing slashes are stripped first, since "/Applications/Foo.app/" would otherwise give an
  // empty stem; "/Applications/Foo.app" gives "Foo". The size check keeps a lone "/".
  while (location.size() > 1 && location.back() == '/') {
    location.pop_back();
  }
  return std::filesystem::path(location).stem().string();
}

}  // namespace

std::string appName(const std::string& bundleIdentifier, const Workspace* workspace) {
  if (workspace == nullptr) {
    return bundleIdentifier;
  }
  const std::vector<std::string> urls = workspace->applicationURLs(bundleIdentifier);
  if (urls.empty()) {
    return bundleIdentifier;
  }
  const std::optional<ApplicationBundle> bundle = workspace->bundle(urls.front());
  if (!bundle) {
    return bundleIdentifier;
  }
  const std::array<const std::string*, 4> candidates = {
      stringValue(bundle->localizedInfoDictionary, "CFBundleDisplayName"),
      stringValue(bundle->localizedInfoDictionary, "CFBundleName"),
      stringValue(bundle->infoDictionary, "CFBundleDisplayName"),
      stringValue(bundle->infoDictionary, "CFBundleName"),
  };
  // The first non-null candidate wins, so a localized display name takes precedence over every
  // unlocalized key.
  for (const std::string* name : candidates) {
    if (name != nullptr) {
      return *name;
    }
  }
  return lastComponentWithoutExtension(urls.front());
}

std::string appName(const std::string& bundleIdentifier) {
  return appName(bundleIdentifier, platformServices().workspace);
}

}  // namespace penwhisk
