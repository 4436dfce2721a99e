// Safetensors weight files from a model repository: a malformed header is a LoadError, and
// every tensor handed out lies inside the file with as many bytes as its shape needs.
#include <string>

#include "FuzzSupport.h"
#include "runtime/model/LoadError.h"
#include "runtime/model/Safetensors.h"

using penwhisk::runtime::LoadError;
using penwhisk::runtime::SafetensorsFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = penwhisk::fuzz::scratchFolder() / "model.safetensors";
  penwhisk::fuzz::writeFile(file, {reinterpret_cast<const char*>(data), size});
  try {
    const SafetensorsFile weights(file);
    for (const auto& [name, view] : weights.tensors()) {
      FUZZ_CHECK(view.numel() >= 0);
      FUZZ_CHECK(static_cast<std::size_t>(view.numel()) *
                     penwhisk::runtime::dtypeSize(view.dtype) ==
                 view.byteSize);
      // Reading every element would fault (or trip ASan) on a view that runs past the data.
      float sum = 0;
      for (std::int64_t i = 0; i < view.numel(); ++i)
        sum += view.at(i);
      (void)sum;
    }
  } catch (const LoadError&) {
  }
  return 0;
}
