#include "platform/linux/SecretJobThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace penwhisk {

namespace {

/// How long destruction waits for a job in progress before leaving the thread to itself.
constexpr std::chrono::milliseconds kShutdownGrace{200};

struct Entry {
  SecretJobThread::Job job;
  bool started = false;
  bool finished = false;
  bool abandoned = false;  // the caller stopped waiting
};

}  // namespace

// Shared between the owner and the thread, so a thread left running after the owner is gone
// still has valid state to finish with.
struct SecretJobThread::State {
  std::mutex mutex;
  std::condition_variable wake;  // the thread: a new job or stop
  std::condition_variable done;  // the callers: a job finished, or the thread exited
  std::deque<std::shared_ptr<Entry>> queue;
  std::shared_ptr<Entry> current;  // the job running now
  bool stopping = false;
  bool exited = false;

  void loop() {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) {
        break;
      }
      auto entry = queue.front();
      queue.pop_front();
      if (entry->abandoned) {
        continue;
      }
      entry->started = true;
      current = entry;
      lock.unlock();
      entry->job.run();
      lock.lock();
      current.reset();
      entry->finished = true;
      done.notify_all();
    }
    exited = true;
    done.notify_all();
  }
};

SecretJobThread::SecretJobThread() : m_state(std::make_shared<State>()) {
  std::thread([state = m_state] { state->loop(); }).detach();
}

SecretJobThread::~SecretJobThread() {
  std::unique_lock lock(m_state->mutex);
  m_state->stopping = true;
  for (auto& entry : m_state->queue) {
    entry->abandoned = true;
  }
  m_state->queue.clear();
  m_state->wake.notify_all();
  // The thread is detached from the start: a job stuck in a prompt must not hang the program
  // at exit. A short grace lets a normal job end before the state is released.
  m_state->done.wait_for(lock, kShutdownGrace, [&] { return m_state->exited; });
}

bool SecretJobThread::runFor(Job job, std::chrono::milliseconds timeout) {
  auto entry = std::make_shared<Entry>();
  entry->job = std::move(job);
  std::unique_lock lock(m_state->mutex);
  if (m_state->current && m_state->current->abandoned) {
    // Still stuck in a job nobody waits for (a prompt nobody answers): queueing behind it
    // would only cost this caller its whole time-out too.
    return false;
  }
  m_state->queue.push_back(entry);
  m_state->wake.notify_all();
  if (m_state->done.wait_for(lock, timeout, [&] { return entry->finished; })) {
    return true;
  }
  entry->abandoned = true;
  const bool running = entry->started;
  lock.unlock();
  if (running && entry->job.cancel) {
    entry->job.cancel();
  }
  return false;
}

}  // namespace penwhisk
