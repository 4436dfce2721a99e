#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace penwhisk::runtime {

/// Element types the runtime reads from safetensors files.
enum class DType { u32, f16, bf16, f32 };

size_t dtypeSize(DType type);
const char* dtypeName(DType type);

/// A tensor inside a file's weight memory: a typed view that never owns its bytes.
struct TensorView {
  DType dtype = DType::f32;
  std::vector<int64_t> shape;
  const std::byte* data = nullptr;
  size_t byteSize = 0;

  int64_t numel() const;
  /// Element i converted to float (u32 elements are converted by value).
  float at(int64_t i) const;
};

/// Anonymous memory that holds a copy of a file's tensor data for as long as the model lives:
/// aligned to 2 MiB and advised for transparent huge pages, read-only once filled. Decode streams
/// every weight once per token; read through a mapping of the page-cache file instead, the same
/// bytes took several times the CPU time on a virtual machine, and erratically, with no page
/// fault or disk read to show for it.
class WeightMemory final {
 public:
  /// Throws LoadError when the memory cannot be had.
  explicit WeightMemory(size_t size);
  ~WeightMemory();
  WeightMemory(const WeightMemory&) = delete;
  WeightMemory& operator=(const WeightMemory&) = delete;

  std::byte* data() { return m_data; }
  const std::byte* data() const { return m_data; }
  size_t size() const { return m_size; }
  /// Makes the memory read-only: a stray write into the weights faults instead of corrupting them.
  void seal();

 private:
  std::byte* m_data = nullptr;
  size_t m_size = 0;    // bytes asked for
  size_t m_mapped = 0;  // bytes mapped, a whole number of huge pages
};

/// One .safetensors file: an 8-byte little-endian header length, a JSON header naming every
/// tensor's dtype, shape and byte range, then the data. Every range is checked against the file
/// before a view is handed out, so a malformed file fails here rather than on a later read.
/// The data is read into anonymous memory (WeightMemory) by all cores at once; nothing of the
/// file stays mapped.
class SafetensorsFile final {
 public:
  /// Throws LoadError when the file is missing, malformed or cannot be read.
  explicit SafetensorsFile(const std::filesystem::path& path);

  const std::map<std::string, TensorView>& tensors() const { return m_tensors; }
  /// The bytes the tensors lie in.
  std::span<const std::byte> memory() const;

 private:
  std::unique_ptr<WeightMemory> m_memory;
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
  /// The memory every file's tensors lie in, one range per file.
  std::vector<std::span<const std::byte>> memory() const;

 private:
  void addFile(const std::filesystem::path& path);

  std::vector<std::unique_ptr<SafetensorsFile>> m_files;
  std::map<std::string, const TensorView*> m_index;
};

}  // namespace penwhisk::runtime
