#include "runtime/model/Safetensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "base/BoundedJson.h"
#include "runtime/model/Half.h"
#include "runtime/model/LoadError.h"

namespace penwhisk::runtime {

namespace {

bool parseDType(const std::string& name, DType& out) {
  static const std::map<std::string, DType> kTypes = {
      {"U32", DType::u32}, {"F16", DType::f16}, {"BF16", DType::bf16}, {"F32", DType::f32}};
  const auto it = kTypes.find(name);
  if (it == kTypes.end()) {
    return false;
  }
  out = it->second;
  return true;
}

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& what) {
  throw LoadError(path.filename().string() + ": " + what);
}

}  // namespace

size_t dtypeSize(DType type) {
  switch (type) {
    case DType::u32:
    case DType::f32:
      return 4;
    case DType::f16:
    case DType::bf16:
      return 2;
  }
  return 4;
}

const char* dtypeName(DType type) {
  switch (type) {
    case DType::u32:
      return "U32";
    case DType::f16:
      return "F16";
    case DType::bf16:
      return "BF16";
    case DType::f32:
      return "F32";
  }
  return "?";
}

int64_t TensorView::numel() const {
  int64_t n = 1;
  for (const int64_t d : shape) {
    n *= d;
  }
  return n;
}

float TensorView::at(int64_t i) const {
  switch (dtype) {
    case DType::u32: {
      uint32_t v;
      std::memcpy(&v, data + i * 4, 4);
      return static_cast<float>(v);
    }
    case DType::f16: {
      uint16_t v;
      std::memcpy(&v, data + i * 2, 2);
      return halfToFloat(v);
    }
    case DType::bf16: {
      uint16_t v;
      std::memcpy(&v, data + i * 2, 2);
      return bf16ToFloat(v);
    }
    case DType::f32: {
      float v;
      std::memcpy(&v, data + i * 4, 4);
      return v;
    }
  }
  return 0.0f;
}

MappedFile::MappedFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw LoadError(path.string() + ": cannot open (" + std::strerror(errno) + ")");
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw LoadError(path.string() + ": not a regular file");
  }
  m_size = static_cast<size_t>(info.st_size);
  if (m_size > 0) {
    void* mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      const int error = errno;
      ::close(fd);
      throw LoadError(path.string() + ": cannot map (" + std::strerror(error) + ")");
    }
    m_data = static_cast<const std::byte*>(mapped);
  }
  ::close(fd);
}

MappedFile::~MappedFile() {
  if (m_data != nullptr) {
    ::munmap(const_cast<std::byte*>(m_data), m_size);
  }
}

SafetensorsFile::SafetensorsFile(const std::filesystem::path& path)
    : m_file(std::make_unique<MappedFile>(path)) {
  const size_t fileSize = m_file->size();
  if (fileSize < 8) {
    refuse(path, "file too short for a safetensors header");
  }
  uint64_t headerLength = 0;
  for (int i = 7; i >= 0; --i) {
    headerLength = (headerLength << 8) | static_cast<uint8_t>(m_file->data()[i]);
  }
  if (headerLength > fileSize - 8) {
    refuse(path,
           "header length " + std::to_string(headerLength) + " runs past the end of the file");
  }
  const char* headerText = reinterpret_cast<const char*>(m_file->data() + 8);
  boundedJson::Reading reading = boundedJson::read({headerText, headerLength});
  if (!reading) {
    refuse(path, "header is not valid JSON (" + reading.error + ")");
  }
  nlohmann::json header = std::move(reading.value);
  if (!header.is_object()) {
    refuse(path, "header is not a JSON object");
  }
  const std::byte* dataStart = m_file->data() + 8 + headerLength;
  const uint64_t dataSize = fileSize - 8 - headerLength;
  for (const auto& [name, entry] : header.items()) {
    if (name == "__metadata__") {
      continue;
    }
    const std::string where = "tensor \"" + name + "\": ";
    if (!entry.is_object() || !entry.contains("dtype") || !entry.contains("shape") ||
        !entry.contains("data_offsets")) {
      refuse(path, where + "entry needs dtype, shape and data_offsets");
    }
    const auto& dtype = entry["dtype"];
    const auto& shape = entry["shape"];
    const auto& offsets = entry["data_offsets"];
    TensorView view;
    if (!dtype.is_string() || !parseDType(dtype.get<std::string>(), view.dtype)) {
      refuse(path, where + "unsupported dtype " + boundedJson::excerpt(dtype.dump(), 40));
    }
    if (!shape.is_array()) {
      refuse(path, where + "shape is not a list");
    }
    uint64_t elements = 1;
    for (const auto& d : shape) {
      if (!d.is_number_unsigned()) {
        refuse(path, where + "shape holds a non-integer or negative dimension");
      }
      const uint64_t dim = d.get<uint64_t>();
      if (dim != 0 && elements > std::numeric_limits<uint64_t>::max() / 16 / dim) {
        refuse(path, where + "shape is too large");
      }
      elements *= dim;
      view.shape.push_back(static_cast<int64_t>(dim));
    }
    if (!offsets.is_array() || offsets.size() != 2 || !offsets[0].is_number_unsigned() ||
        !offsets[1].is_number_unsigned()) {
      refuse(path, where + "data_offsets must be two non-negative integers");
    }
    const uint64_t begin = offsets[0].get<uint64_t>();
    const uint64_t end = offsets[1].get<uint64_t>();
    if (begin > end || end > dataSize) {
      refuse(path, where + "data offsets [" + std::to_string(begin) + ", " + std::to_string(end) +
                       ") lie outside the " + std::to_string(dataSize) + " data bytes");
    }
    if (elements * dtypeSize(view.dtype) != end - begin) {
      refuse(path, where + "shape needs " + std::to_string(elements * dtypeSize(view.dtype)) +
                       " bytes but the offsets give " + std::to_string(end - begin));
    }
    view.data = dataStart + begin;
    view.byteSize = end - begin;
    m_tensors.emplace(name, std::move(view));
  }
}

WeightStore::WeightStore(const std::filesystem::path& directory) {
  const auto indexPath = directory / "model.safetensors.index.json";
  std::error_code error;
  if (std::filesystem::exists(indexPath, error)) {
    std::ifstream in(indexPath);
    boundedJson::Reading reading = boundedJson::read(in);
    if (!reading) {
      throw LoadError(indexPath.filename().string() + ": not valid JSON (" + reading.error + ")");
    }
    nlohmann::json index = std::move(reading.value);
    if (!index.is_object() || !index.contains("weight_map") || !index["weight_map"].is_object()) {
      throw LoadError(indexPath.filename().string() + ": no weight_map object");
    }
    std::set<std::string> shards;
    for (const auto& [tensor, file] : index["weight_map"].items()) {
      if (!file.is_string()) {
        throw LoadError(indexPath.filename().string() + ": shard of \"" + tensor +
                        "\" is not a file name");
      }
      const std::string name = file.get<std::string>();
      // Shards are plain file names beside the index; anything else could reach outside the folder.
      if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        throw LoadError(indexPath.filename().string() + ": shard name \"" + name +
                        "\" is not a plain file name");
      }
      shards.insert(name);
    }
    for (const auto& shard : shards) {
      addFile(directory / shard);
    }
    for (const auto& [tensor, file] : index["weight_map"].items()) {
      if (m_index.find(tensor) == m_index.end()) {
        throw LoadError(indexPath.filename().string() + ": tensor \"" + tensor + "\" is not in " +
                        file.get<std::string>());
      }
    }
  } else {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
      if (entry.path().extension() == ".safetensors") {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      addFile(file);
    }
  }
  if (m_index.empty()) {
    throw LoadError(directory.string() + ": no weights (*.safetensors) found");
  }
}

void WeightStore::addFile(const std::filesystem::path& path) {
  m_files.push_back(std::make_unique<SafetensorsFile>(path));
  for (const auto& [name, view] : m_files.back()->tensors()) {
    if (!m_index.emplace(name, &view).second) {
      throw LoadError(path.filename().string() + ": tensor \"" + name +
                      "\" also appears in another file");
    }
  }
}

const TensorView* WeightStore::find(const std::string& name) const {
  const auto it = m_index.find(name);
  return it == m_index.end() ? nullptr : it->second;
}

const TensorView& WeightStore::require(const std::string& name) const {
  const TensorView* view = find(name);
  if (view == nullptr) {
    throw LoadError("missing weight \"" + name + "\"");
  }
  return *view;
}

}  // namespace penwhisk::runtime
