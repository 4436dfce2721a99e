/*
 * A file system for tests whose answers come only from its two public containers, which the test
 * fills in.
 */
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/FileSystem.h"

namespace penwhisk {

/// Files that exist (`files`) and property lists by path (`propertyLists`).
class FakeFileSystem final : public FileSystem {
 public:
  // Exact string match only, with no path normalisation, so a trailing slash makes a different
  // path.
  bool fileExists(const std::string& path) const override { return files.count(path) != 0; }
  std::optional<ApplicationBundle::InfoDictionary> propertyList(
      const std::string& path) const override {
    // Independent of files: a path may have a property list without being listed as existing.
    const auto it = propertyLists.find(path);
    return it == propertyLists.end() ? std::nullopt : std::optional(it->second);
  }

  std::set<std::string> files;
  std::map<std::string, ApplicationBundle::InfoDictionary> propertyLists;
};

}  // namespace penwhisk
