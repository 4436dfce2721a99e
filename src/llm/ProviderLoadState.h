#pragma once

#include <QMetaType>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "llm/LLMError.h"

namespace penwhisk {

/// A download's progress as its downloader reports it. The downloader keeps the object and moves
/// its fraction forward from any thread while the load state that holds it stays the same.
class DownloadProgress final {
 public:
  DownloadProgress() = default;
  explicit DownloadProgress(std::string what) : m_what(std::move(what)) {}

  /// 0 to 1 as the downloader reports it (not clamped: the reporter's value is shown as is).
  double fractionCompleted() const { return m_fraction.load(std::memory_order_relaxed); }
  void setFractionCompleted(double fraction) {
    m_fraction.store(fraction, std::memory_order_relaxed);
  }
  /// What the download takes in all, in bytes; 0 while not known.
  uint64_t totalBytes() const { return m_totalBytes.load(std::memory_order_relaxed); }
  void setTotalBytes(uint64_t bytes) { m_totalBytes.store(bytes, std::memory_order_relaxed); }
  /// What is downloading: the model's name.
  const std::string& what() const { return m_what; }

 private:
  std::atomic<double> m_fraction{0.0};
  std::atomic<uint64_t> m_totalBytes{0};
  const std::string m_what;
};

/// A download fraction as a whole percentage, the fractional part dropped. A fraction that is
/// not a number or lies outside 0..1 (a misbehaving reporter) is held to 0..100 instead of
/// reaching an undefined conversion.
int downloadPercent(double fraction);

/// The load state that providers and the manager publish.
class ProviderLoadState final {
 public:
  enum class Kind { notLoaded, loading, downloading, loaded, failed };

  ProviderLoadState() = default;  // notLoaded
  static ProviderLoadState notLoaded() { return ProviderLoadState(); }
  static ProviderLoadState loading() { return ProviderLoadState(Kind::loading); }
  static ProviderLoadState downloading(std::shared_ptr<const DownloadProgress> progress) {
    ProviderLoadState state(Kind::downloading);
    state.m_progress = std::move(progress);
    return state;
  }
  static ProviderLoadState loaded() { return ProviderLoadState(Kind::loaded); }
  static ProviderLoadState failed(ProviderError error) {
    ProviderLoadState state(Kind::failed);
    state.m_error = std::move(error);
    return state;
  }

  Kind kind() const { return m_kind; }
  /// The downloader's progress object; set only for `downloading`.
  const std::shared_ptr<const DownloadProgress>& progress() const { return m_progress; }
  /// The load's error; set only for `failed`.
  const std::optional<ProviderError>& error() const { return m_error; }

  /// Same case, same progress object, same error.
  bool operator==(const ProviderLoadState&) const = default;

 private:
  explicit ProviderLoadState(Kind kind) : m_kind(kind) {}

  Kind m_kind = Kind::notLoaded;
  std::shared_ptr<const DownloadProgress> m_progress;
  std::optional<ProviderError> m_error;
};

}  // namespace penwhisk

Q_DECLARE_METATYPE(penwhisk::ProviderLoadState)
