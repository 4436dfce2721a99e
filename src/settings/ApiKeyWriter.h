#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "platform/SecretStore.h"

namespace penwhisk {

/// Where the last value given for one API key stands in the secret store.
struct ApiKeySaveState {
  enum class Kind {
    saved,    // the store holds it (the initial state of every key)
    pending,  // handed to the store, no answer yet
    notSaved  // the store refused it or did not answer; it is tried again
  };
  Kind kind = Kind::saved;
  /// Why the last try failed (set while `notSaved`).
  SecretStatus reason = SecretStatus::ok;

  friend bool operator==(const ApiKeySaveState&, const ApiKeySaveState&) = default;
};

/// Saves API keys in the secret store on a thread of its own, so that a keyring that is slow,
/// locked or frozen never stops the GUI thread (a keystroke in a key field saves the key).
///
/// Only the newest value of each key is written: values given while a save is under way replace
/// each other, and the last one follows. A save that fails is tried again every `retryInterval`
/// until the store takes it, so a key typed while the keyring was locked is saved once it is
/// unlocked. Lives on the GUI thread; results come back there.
class ApiKeyWriter final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kRetryInterval{5000};
  /// How long quitting waits, in all, for values not yet tried.
  static constexpr std::chrono::milliseconds kQuitGrace{4000};
  /// The longest one call of the secret store takes (the desktop's keyring is bounded so).
  static constexpr std::chrono::milliseconds kStoreCallLimit{3000};

  explicit ApiKeyWriter(SecretStore& store, QObject* parent = nullptr);
  /// Waits for the call in progress (the store bounds each call) and stops the thread. At the
  /// program's end the thread stops within `kQuitGrace`: values that could not be tried in that
  /// time are logged as not saved.
  ~ApiKeyWriter() override;
  ApiKeyWriter(const ApiKeyWriter&) = delete;
  ApiKeyWriter& operator=(const ApiKeyWriter&) = delete;

  /// Saves `value` under `name` ("openAIApiKey", …); the empty value clears it. Returns at once.
  void save(const std::string& name, const std::string& value);
  ApiKeySaveState state(const std::string& name) const;
  void setRetryInterval(std::chrono::milliseconds interval) { m_retry.setInterval(interval); }
  /// Blocks until every value given so far has been tried once, at most `limit`; true when it
  /// got there. For the end of the program, so a key typed just before quitting is not lost.
  bool waitUntilTried(std::chrono::milliseconds limit);

 signals:
  /// The save state of `name` changed.
  void stateChanged(const QString& name);
  /// The store now holds the newest value of `name` (nothing, for the empty value).
  void saved(const QString& name);

 private:
  struct Worker;
  void onResult(const std::string& name, const std::string& value, SecretStatus status);
  void retryFailed();
  void setState(const std::string& name, ApiKeySaveState state);

  std::unique_ptr<Worker> m_worker;
  std::map<std::string, std::string> m_newest;  // the last value given per key
  std::map<std::string, ApiKeySaveState> m_states;
  QTimer m_retry;
};

}  // namespace penwhisk
