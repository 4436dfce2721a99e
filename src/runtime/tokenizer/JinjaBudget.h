#pragma once

#include <cstddef>
#include <cstdint>

namespace penwhisk::runtime::jinja {

/// What one rendering may spend. A chat template comes with a model's files, so nothing it
/// asks for may run or grow without bound: nested loops, concatenation and list building all
/// draw on these limits, and going past one is an EvalError that names it. Rendering the Llama 3
/// and Qwen2 templates for one message takes about a hundred steps and 16,000 units of work; a
/// limit is reached within about half a second.
class Budget final {
 public:
  /// Template nodes run, loop iterations and expressions evaluated.
  static constexpr std::uint64_t kMaxSteps = 1'000'000;
  /// Size of one value: a string's bytes, or kItemBytes per item of a list.
  static constexpr std::size_t kMaxValueBytes = 64u * 1024 * 1024;
  /// Size of the rendered text.
  static constexpr std::size_t kMaxOutputBytes = 64u * 1024 * 1024;
  /// Work of all operations together, in units of about a nanosecond: one per byte read, copied
  /// or built, kDecodeCost per byte decoded as UTF-8, kItemBytes per value made or visited.
  static constexpr std::uint64_t kMaxWork = 256u * 1024 * 1024;
  /// What one value counts for, about its footprint (the value, its string or list header).
  static constexpr std::size_t kItemBytes = 128;
  static constexpr std::size_t kDecodeCost = 4;

  void step();
  void work(std::size_t units);
  /// Throws when a value of this many bytes would exceed kMaxValueBytes; call before building.
  static void checkValue(std::size_t bytes);
  static void checkListValue(std::size_t items) { checkValue(items * kItemBytes); }
  static void checkOutput(std::size_t bytes);

 private:
  std::uint64_t m_steps = 0;
  std::uint64_t m_work = 0;
};

}  // namespace penwhisk::runtime::jinja
