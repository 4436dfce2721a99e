// Desktop entries of other programs, read for names and executables: any file parses, and every
// lookup answers.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzSupport.h"
#include "platform/DesktopEntryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string locale = input.ConsumeRandomLengthString(40);
  const std::string key = input.ConsumeRandomLengthString(40);
  const auto entry = penwhisk::DesktopEntryFile::parse(input.ConsumeRemainingBytesAsString());
  for (const std::string& name : {key, std::string("Name"), std::string("Exec")}) {
    (void)entry.value(name);
    (void)entry.localizedValue(name, locale);
  }
  if (const auto program = entry.executableName())
    FUZZ_CHECK(program->find('/') == std::string::npos);
  return 0;
}
