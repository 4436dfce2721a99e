#include "settings/ApiKeyWriter.h"

#include <QCoreApplication>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/Logger.h"

namespace penwhisk {

/// The thread and what it shares with the GUI thread: the values still to write, newest per key.
struct ApiKeyWriter::Worker {
  using Report = std::function<void(std::string name, std::string value, SecretStatus status)>;

  Worker(SecretStore& store, Report report) : store(store), report(std::move(report)) {
    thread = std::thread([this] { loop(); });
  }
  ~Worker() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    thread.join();
  }

  void enqueue(const std::string& name, const std::string& value) {
    {
      std::lock_guard lock(mutex);
      queued[name] = value;
    }
    wake.notify_all();
  }

  bool waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, limit, [this] { return queued.empty() && !busy; });
  }

  /// From now on a call starts only while it can end by `deadline`; waits until the worker is
  /// done or has given up. The names of the values left untried.
  std::vector<std::string> finishBy(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    finishDeadline = deadline;
    wake.notify_all();
    idle.wait_until(lock, deadline, [this] { return (queued.empty() || gaveUp) && !busy; });
    std::vector<std::string> untried;
    for (const auto& entry : queued) {
      untried.push_back(entry.first);
    }
    return untried;
  }

  void loop() {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [this] { return stopping || (!queued.empty() && !gaveUp); });
      if (stopping) {
        return;
      }
      if (finishDeadline && std::chrono::steady_clock::now() + kStoreCallLimit > *finishDeadline) {
        gaveUp = true;  // a call now could outlast the time quitting waits
        idle.notify_all();
        continue;
      }
      const auto next = queued.begin();
      const std::string name = next->first;
      const std::string value = next->second;
      queued.erase(next);
      busy = true;
      lock.unlock();
      const SecretStatus status = value.empty() ? store.clear(name) : store.store(name, value);
      report(name, value, status);
      lock.lock();
      busy = false;
      idle.notify_all();
    }
  }

  SecretStore& store;
  Report report;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::map<std::string, std::string> queued;
  bool busy = false;
  bool stopping = false;
  std::optional<std::chrono::steady_clock::time_point> finishDeadline;
  bool gaveUp = false;
  std::thread thread;
};

ApiKeyWriter::ApiKeyWriter(SecretStore& store, QObject* parent) : QObject(parent) {
  m_retry.setSingleShot(true);
  m_retry.setInterval(kRetryInterval);
  connect(&m_retry, &QTimer::timeout, this, &ApiKeyWriter::retryFailed);
  m_worker = std::make_unique<Worker>(
      store, [this](std::string name, std::string value, SecretStatus status) {
        // On the worker thread. The destructor stops the worker before this object goes, and a
        // call still queued for a destroyed object is dropped by Qt.
        QMetaObject::invokeMethod(
            this,
            [this, name = std::move(name), value = std::move(value), status] {
              onResult(name, value, status);
            },
            Qt::QueuedConnection);
      });
  // A key typed just before quitting must reach the store before the process ends. The worker
  // stops here too, while the store it calls still exists: the platform goes before this object.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    connect(application, &QCoreApplication::aboutToQuit, this, [this] {
      if (!m_worker) {
        return;
      }
      // No call starts that could end after the grace, so the worker is free to stop by then.
      for (const std::string& name :
           m_worker->finishBy(std::chrono::steady_clock::now() + kQuitGrace)) {
        logger().error("The " + name +
                       " could not be saved before quitting: the secret store did not answer "
                       "in time");
      }
      m_worker.reset();
    });
  }
}

ApiKeyWriter::~ApiKeyWriter() {
  m_worker.reset();
}

void ApiKeyWriter::save(const std::string& name, const std::string& value) {
  if (!m_worker) {
    return;  // quitting
  }
  m_newest[name] = value;
  const ApiKeySaveState current = state(name);
  // A key shown as not saved stays so until a save succeeds: a new keystroke does not hide it.
  if (current.kind != ApiKeySaveState::Kind::notSaved) {
    setState(name, {ApiKeySaveState::Kind::pending, SecretStatus::ok});
  }
  m_worker->enqueue(name, value);
}

ApiKeySaveState ApiKeyWriter::state(const std::string& name) const {
  const auto it = m_states.find(name);
  return it == m_states.end() ? ApiKeySaveState{} : it->second;
}

bool ApiKeyWriter::waitUntilTried(std::chrono::milliseconds limit) {
  return !m_worker || m_worker->waitUntilIdle(limit);
}

void ApiKeyWriter::onResult(const std::string& name, const std::string& value,
                            SecretStatus status) {
  const auto newest = m_newest.find(name);
  if (newest == m_newest.end() || newest->second != value) {
    return;  // a newer value is on its way; its answer decides
  }
  if (status == SecretStatus::ok) {
    setState(name, {ApiKeySaveState::Kind::saved, SecretStatus::ok});
    emit saved(QString::fromStdString(name));
    return;
  }
  setState(name, {ApiKeySaveState::Kind::notSaved, status});
  if (!m_retry.isActive()) {
    m_retry.start();
  }
}

void ApiKeyWriter::retryFailed() {
  if (!m_worker) {
    return;
  }
  for (const auto& [name, state] : m_states) {
    if (state.kind == ApiKeySaveState::Kind::notSaved) {
      m_worker->enqueue(name, m_newest[name]);
    }
  }
}

void ApiKeyWriter::setState(const std::string& name, ApiKeySaveState state) {
  ApiKeySaveState& current = m_states[name];
  if (current == state) {
    return;
  }
  current = state;
  emit stateChanged(QString::fromStdString(name));
}

}  // namespace penwhisk
