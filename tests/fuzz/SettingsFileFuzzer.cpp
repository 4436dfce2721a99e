// The settings file, which people edit by hand: reading never fails, every value read is stored
// and read back unchanged, and a write keeps every other key of the file as it was.
#include <nlohmann/json.hpp>

#include <string>

#include "FuzzSupport.h"
#include "base/BoundedJson.h"
#include "platform/linux/JsonFileUserDefaults.h"

namespace {

nlohmann::json readJson(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return penwhisk::boundedJson::read(in).value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path folder = penwhisk::fuzz::scratchFolder() / "settings";
  std::filesystem::remove_all(folder);
  const std::filesystem::path file = folder / "settings.json";
  penwhisk::fuzz::writeFile(file, text);

  penwhisk::JsonFileUserDefaults store(file.string());
  const nlohmann::json before = readJson(file);
  if (!before.is_object())
    return 0;  // moved aside; the store starts empty

  constexpr const char* kWritten = "penwhisk.fuzz.written";
  for (const auto& [key, value] : before.items()) {
    const auto read = store.object(key);
    if (!read || key == kWritten)
      continue;
    store.set(kWritten, *read);
    FUZZ_CHECK(store.object(kWritten) == read);
  }
  store.set(kWritten, std::string("x"));

  const nlohmann::json after = readJson(file);
  FUZZ_CHECK(after.is_object());
  for (const auto& [key, value] : before.items()) {
    if (key != kWritten)
      FUZZ_CHECK(after.contains(key) && after[key] == value);
  }
  return 0;
}
