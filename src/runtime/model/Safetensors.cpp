/*
 * Loads safetensors weight files into process memory and indexes their tensors by name. A
 * SafetensorsFile reads the 8-byte little-endian header length and the JSON header, checks each
 * tensor's dtype, shape and byte range against the data section that follows, then copies that
 * whole section into a WeightMemory in parallel and makes it read-only. Each TensorView points
 * into that memory. WeightStore owns every file of a model folder, picked through
 * model.safetensors.index.json when it exists or else all *.safetensors files in sorted order,
 * refuses a tensor name that appears twice, and answers lookups by name across all files.
 */
#include "runtime/model/Safetensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "base/BoundedJson.h"
#include "runtime/ModelFileLimits.h"
#include "runtime/model/Half.h"
#include "runtime/model/LoadError.h"
#include "runtime/model/ThreadPool.h"

namespace penwhisk::runtime {

namespace {

// Only these four dtype names are accepted; any other leaves out untouched and returns false.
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

// The size of a transparent huge page on x86-64 and of the common arm64 configuration.
constexpr size_t kHugePage = size_t{2} << 20;

// Headers of real weight files are a few hundred kilobytes; a length field beyond the bound is
// refused before anything that large is read.
constexpr uint64_t kMaxHeaderBytes = modelFileLimits::kSafetensorsHeaderBytes;

// Closes the descriptor when the load ends, however it ends.
class FileDescriptor final {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  // A negative descriptor from a failed open is never closed, so this object can wrap open's
  // result before it is checked.
  ~FileDescriptor() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  // Copying is deleted so that only one object ever closes the descriptor.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Reads n bytes at offset; 0 when all came, otherwise errno, or EIO when the file ended first.
int readAt(int fd, std::byte* out, size_t n, uint64_t offset) {
  // pread may return fewer bytes than asked, so the loop carries on from where it stopped; EINTR
  // repeats the same read.
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (got == 0) {
      // Zero bytes means the file ended before n bytes came; errno is not set then, so EIO stands
      // in as the error.
      return EIO;
    }
    out += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return 0;
}

// Fills memory with the file's bytes from offset on, a run of whole huge pages per task on
// every core: the copy out of the page cache is one core's work otherwise, and each huge page is
// faulted in by the thread that fills it (the pool's threads, which read the weights later).
void readIntoMemory(int fd, uint64_t offset, WeightMemory& memory,
                    const std::filesystem::path& path) {
  // Rounded up to whole pages: 5 MiB of data makes 3 pages of 2 MiB, the last clipped to 1 MiB by
  // the min below.
  const int64_t pages = static_cast<int64_t>((memory.size() + kHugePage - 1) / kHugePage);
  std::atomic<int> failure{0};
  ThreadPool::shared().parallelFor(pages, 1, [&](int64_t begin, int64_t end) {
    const size_t from = static_cast<size_t>(begin) * kHugePage;
    const size_t to = std::min(memory.size(), static_cast<size_t>(end) * kHugePage);
    // Once a task has failed, tasks starting later skip their read; the stored error is one of
    // those that occurred.
    if (failure.load(std::memory_order_relaxed) != 0) {
      return;
    }
    // Each range is read at the same distance from offset as it lies from the start of memory, so
    // the copy mirrors the data section byte for byte.
    const int error = readAt(fd, memory.data() + from, to - from, offset + from);
    if (error != 0) {
      failure.store(error, std::memory_order_relaxed);
    }
  });
  if (const int error = failure.load(); error != 0) {
    refuse(path, std::string("cannot read the tensor data (") + std::strerror(error) + ")");
  }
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
  // Reached only for a value outside the enumerators.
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
  // An empty shape, a scalar, gives 1.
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
      // memcpy reads the element without needing aligned memory; a u32 element is converted by
      // value, not reinterpreted as a float.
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

WeightMemory::WeightMemory(size_t size) : m_size(size) {
  // Zero bytes maps nothing.
  if (size == 0) {
    return;
  }
  // Whole huge pages at a huge-page boundary: map one page more than needed and give back the
  // unaligned head and the tail.
  m_mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
  // For 3 MiB, m_mapped is 4 MiB and 6 MiB is mapped; if that lands 0.5 MiB past a boundary,
  // aligned is 1.5 MiB in, that 1.5 MiB head is unmapped, and so is the 0.5 MiB tail past aligned
  // + 4 MiB.
  void* mapped = ::mmap(nullptr, m_mapped + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    throw LoadError("cannot reserve " + std::to_string(size) + " bytes for the weights (" +
                    std::strerror(errno) + ")");
  }
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) {
    ::munmap(mapped, aligned - start);
  }
  const uintptr_t end = aligned + m_mapped;
  // When the mapping already starts on a boundary, the whole extra page lies past end and is
  // returned here.
  if (start + m_mapped + kHugePage > end) {
    ::munmap(reinterpret_cast<void*>(end), start + m_mapped + kHugePage - end);
  }
  m_data = reinterpret_cast<std::byte*>(aligned);
  // Decode reads every weight once per token: with 4 KiB pages that is a TLB miss every 4 KiB of
  // the stream, dearer still in a virtual machine. Where the kernel gives no huge pages the
  // advice is ignored and the memory works the same.
  ::madvise(m_data, m_mapped, MADV_HUGEPAGE);
}

WeightMemory::~WeightMemory() {
  // Only the aligned m_mapped bytes remain mapped after the constructor's trimming, so that is the
  // range released.
  if (m_data != nullptr) {
    ::munmap(m_data, m_mapped);
  }
}

void WeightMemory::seal() {
  // Called once the data is filled; any later write to the weights faults.
  if (m_data != nullptr) {
    ::mprotect(m_data, m_mapped, PROT_READ);
  }
}

SafetensorsFile::SafetensorsFile(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of spawned processes, and FileDescriptor closes it on every
  // throw below.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    throw LoadError(path.string() + ": cannot open (" + std::strerror(errno) + ")");
  }
  struct stat info {};
  // Directories, pipes and devices are refused, since st_size serves as the file length.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw LoadError(path.string() + ": not a regular file");
  }
  const auto fileSize = static_cast<uint64_t>(info.st_size);
  if (fileSize < 8) {
    refuse(path, "file too short for a safetensors header");
  }
  std::byte lengthBytes[8];
  if (const int error = readAt(file.get(), lengthBytes, 8, 0); error != 0) {
    refuse(path, std::string("cannot read the header (") + std::strerror(error) + ")");
  }
  uint64_t headerLength = 0;
  // The length is little-endian: bytes 10 27 00 00 00 00 00 00 (hex) give 0x2710 = 10000.
  for (int i = 7; i >= 0; --i) {
    headerLength = (headerLength << 8) | static_cast<uint8_t>(lengthBytes[i]);
  }
  // fileSize is at least 8 here, so fileSize - 8 cannot wrap around.
  if (headerLength > fileSize - 8) {
    refuse(path,
           "header length " + std::to_string(headerLength) + " runs past the end of the file");
  }
  if (headerLength > kMaxHeaderBytes) {
    refuse(path, "header length " + std::to_string(headerLength) + " is larger than " +
                     std::to_string(kMaxHeaderBytes) + " bytes");
  }
  std::string headerText(static_cast<size_t>(headerLength), '\0');
  if (const int error =
          readAt(file.get(), reinterpret_cast<std::byte*>(headerText.data()), headerText.size(), 8);
      error != 0) {
    refuse(path, std::string("cannot read the header (") + std::strerror(error) + ")");
  }
  boundedJson::Reading reading = boundedJson::read(headerText);
  if (!reading) {
    refuse(path, "header is not valid JSON (" + reading.error + ")");
  }
  nlohmann::json header = std::move(reading.value);
  if (!header.is_object()) {
    refuse(path, "header is not a JSON object");
  }
  const uint64_t dataSize = fileSize - 8 - headerLength;
  // Memory for the whole data section is reserved now so each view gets its final address, but it
  // is filled only after the header passes.
  m_memory = std::make_unique<WeightMemory>(static_cast<size_t>(dataSize));
  const std::byte* dataStart = m_memory->data();
  for (const auto& [name, entry] : header.items()) {
    // The __metadata__ entry is not a tensor.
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
      // is_number_unsigned rejects negative numbers, floats and non-numbers alike.
      if (!d.is_number_unsigned()) {
        refuse(path, where + "shape holds a non-integer or negative dimension");
      }
      const uint64_t dim = d.get<uint64_t>();
      // Dividing before multiplying keeps elements * dim, and its later product with a dtype size
      // of at most 4, inside 64 bits; a zero dimension needs no test and makes the tensor empty.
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
    // Offsets count from the start of the data section, just after the header, and [begin, end)
    // must lie within it.
    if (begin > end || end > dataSize) {
      refuse(path, where + "data offsets [" + std::to_string(begin) + ", " + std::to_string(end) +
                       ") lie outside the " + std::to_string(dataSize) + " data bytes");
    }
    // The byte range must match the shape exactly: an F16 tensor of shape [4096, 4096] needs 4096
    // * 4096 * 2 = 33554432 bytes.
    if (elements * dtypeSize(view.dtype) != end - begin) {
      refuse(path, where + "shape needs " + std::to_string(elements * dtypeSize(view.dtype)) +
                       " bytes but the offsets give " + std::to_string(end - begin));
    }
    // The view points into memory that is not yet filled; it holds the tensor once the read below
    // completes.
    view.data = dataStart + begin;
    view.byteSize = end - begin;
    m_tensors.emplace(name, std::move(view));
  }
  // Only a header that holds up is worth reading the data for.
  readIntoMemory(file.get(), 8 + headerLength, *m_memory, path);
  m_memory->seal();
}

std::span<const std::byte> SafetensorsFile::memory() const {
  return {m_memory->data(), m_memory->size()};
}

WeightStore::WeightStore(const std::filesystem::path& directory) {
  const auto indexPath = directory / "model.safetensors.index.json";
  std::error_code error;
  // The error_code overload makes a path that cannot be checked count as having no index, so the
  // folder listing is used instead.
  if (std::filesystem::exists(indexPath, error)) {
    if (const auto why = modelFileLimits::tooLarge(indexPath)) {
      throw LoadError(*why);
    }
    std::ifstream in(indexPath);
    boundedJson::Reading reading = boundedJson::read(in);
    if (!reading) {
      throw LoadError(indexPath.filename().string() + ": not valid JSON (" + reading.error + ")");
    }
    nlohmann::json index = std::move(reading.value);
    if (!index.is_object() || !index.contains("weight_map") || !index["weight_map"].is_object()) {
      throw LoadError(indexPath.filename().string() + ": no weight_map object");
    }
    // A set loads each shard once, in sorted order, however many tensors name it.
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
    // Every tensor the index names must have turned up in some shard; a shard may still hold
    // tensors the index leaves out.
    for (const auto& [tensor, file] : index["weight_map"].items()) {
      if (m_index.find(tensor) == m_index.end()) {
        throw LoadError(indexPath.filename().string() + ": tensor \"" + tensor + "\" is not in " +
                        file.get<std::string>());
      }
    }
  } else {
    std::vector<std::filesystem::path> files;
    // With the error_code overload a folder that cannot be listed yields no files, and the check
    // at the end reports no weights.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
      if (entry.path().extension() == ".safetensors") {
        files.push_back(entry.path());
      }
    }
    // Sorted so the files load in the same order on every run.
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
  // Each file sits behind a unique_ptr, so the file objects keep their addresses when m_files
  // grows.
  m_files.push_back(std::make_unique<SafetensorsFile>(path));
  for (const auto& [name, view] : m_files.back()->tensors()) {
    // A name already indexed from an earlier file is refused, not replaced.
    if (!m_index.emplace(name, &view).second) {
      throw LoadError(path.filename().string() + ": tensor \"" + name +
                      "\" also appears in another file");
    }
  }
}

std::vector<std::span<const std::byte>> WeightStore::memory() const {
  std::vector<std::span<const std::byte>> ranges;
  for (const auto& file : m_files) {
    // One span per file, in load order.
    ranges.push_back(file->memory());
  }
  return ranges;
}

const TensorView* WeightStore::find(const std::string& name) const {
  const auto it = m_index.find(name);
  return it == m_index.end() ? nullptr : it->second;
}

const TensorView& WeightStore::require(const std::string& name) const {
  const TensorView* view = find(name);
  // Unlike find, a missing tensor is a LoadError naming it.
  if (view == nullptr) {
    throw LoadError("missing weight \"" + name + "\"");
  }
  return *view;
}

}  // namespace penwhisk::runtime
