#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace penwhisk::runtime {

/// Element types the runtime reads from safetensors files.
enum class DType { u32, f16, bf16, f32 };

size_t dtypeSize(DType type);
const char* dtypeName(DType type);

/// A tensor inside a memory-mapped file: a typed view that never owns its bytes.
struct TensorView {
  DType dtype = DType::f32;
  std::vector<int64_t> shape;
  const std::byte* data = nullptr;
  size_t byteSize = 0;

  int64_t numel() const;
  /// Element i converted to float (u32 elements are converted by value).
  float at(int64_t i) const;
};

/// Read-only memory map of a whole file, unmapped on destruction.
class MappedFile final {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::byte* data() const { return m_data; }
  size_t size() const { return m_size; }

 private:
  const std::byte* m_data = nullptr;
  size_t m_size = 0;
};

/// One .safetensors file: an 8-byte little-endian header length, a JSON header naming every
/// tensor's dtype, shape and byte range, then the data. Every range is checked against the file
/// before a view is handed out, so a malformed file fails here rather than on a later read.
class SafetensorsFile final {
 public:
  /// Throws LoadError when the file is missing or malformed.
  explicit SafetensorsFile(const std::filesystem::path& path);

  const std::map<std::string, TensorView>& tensors() const { return m_tensors; }

 private:
  std::unique_ptr<MappedFile> m_file;
  std::map<std::string, TensorView> m_tensors;
};

/// All weights of a model folder: the shards named by model.safetensors.index.json when it
/// exists, otherwise every *.safetensors file in the folder.
class WeightStore final {
 public:
  /// Throws LoadError when no weights are found or a file is malformed.
  explicit WeightStore(const std::filesystem::path& directory);

  /// The tensor of that name, or nullptr.
  const TensorView* find(const std::string& name) const;
  /// The tensor of that name; throws LoadError naming it when absent.
  const TensorView& require(const std::string& name) const;
  const std::map<std::string, const TensorView*>& all() const { return m_index; }

 private:
  void addFile(const std::filesystem::path& path);

  std::vector<std::unique_ptr<SafetensorsFile>> m_files;
  std::map<std::string, const TensorView*> m_index;
};

}  // namespace penwhisk::runtime
