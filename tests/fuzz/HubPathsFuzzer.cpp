// Names that become paths of the model-hosting client: repository ids, file names from the
// service or read back from the download record, and the documents folder from user-dirs.dirs.
// Whatever is accepted stays inside its base folder.
#include <stdlib.h>

#include <cctype>

#include <string>

#include "FuzzSupport.h"
#include "runtime/hub/DownloadRecord.h"
#include "runtime/hub/HubPaths.h"

namespace fs = std::filesystem;
using penwhisk::runtime::DownloadRecord;

namespace {

// Whether `path`, taken lexically, lies strictly inside `base`.
bool strictlyInside(const fs::path& path, const fs::path& base) {
  const fs::path relative = path.lexically_normal().lexically_relative(base);
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != "." &&
         !relative.is_absolute();
}

void checkNames(std::string_view name) {
  const fs::path base = "/penwhisk/models/owner/repo";
  if (DownloadRecord::isStorableName(name)) {
    FUZZ_CHECK(strictlyInside(base / name, base));
    FUZZ_CHECK(!strictlyInside(base / name, base / DownloadRecord::kFolderName) &&
               (base / name).lexically_normal() != base / DownloadRecord::kFolderName);
  }
  if (penwhisk::runtime::isValidRepoId(name))
    FUZZ_CHECK(strictlyInside(fs::path("/penwhisk/models") / name, "/penwhisk/models"));
  for (const char c : penwhisk::runtime::percentEncode(name, true))
    FUZZ_CHECK(c == '%' || c == '/' || std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("-_.~").find(c) != std::string_view::npos);
  (void)penwhisk::runtime::matchesGlob(name, "model-00001-of-00002.safetensors");
}

void checkRecord(std::string_view text) {
  const fs::path repo = penwhisk::fuzz::scratchFolder() / "models/owner/repo";
  penwhisk::fuzz::writeFile(repo / DownloadRecord::kFolderName / "download.json", text);
  const DownloadRecord record = DownloadRecord::read(repo);
  for (const char* revision : {"main", ""})
    (void)record.isComplete(repo, revision);
  (void)record.verified(repo, "config.json");
  record.write(repo);
  (void)DownloadRecord::read(repo);
}

void checkDocumentsFolder(std::string_view userDirs) {
  const fs::path home = penwhisk::fuzz::scratchFolder() / "home";
  penwhisk::fuzz::writeFile(home / ".config/user-dirs.dirs", userDirs);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DOCUMENTS_DIR");
  const fs::path documents = penwhisk::runtime::documentsDirectory();
  FUZZ_CHECK(documents.is_absolute());
  // Only an absolute path in the file may lead outside the home folder.
  if (userDirs.find("=\"/") == std::string_view::npos)
    FUZZ_CHECK(documents.lexically_normal() == home || strictlyInside(documents, home));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      checkNames(input);
      break;
    case 1:
      checkRecord(input);
      break;
    default:
      checkDocumentsFolder(input);
      break;
  }
  return 0;
}
