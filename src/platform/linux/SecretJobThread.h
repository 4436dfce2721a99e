#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace penwhisk {

/// One thread of its own that runs blocking jobs in order; the caller waits for each job for a
/// bounded time only. A job that overruns is told to give up (its cancel hook is called) and
/// the caller moves on; a job that never returns (a keyring prompt nobody answers) keeps only
/// this thread busy. Destruction never joins a stuck thread: it is left to finish on its own.
class SecretJobThread final {
 public:
  /// `run` runs on the thread; `cancel` is called from the waiting caller when its wait ends
  /// while `run` is still going (e.g. to cancel the library call `run` is blocked in).
  struct Job {
    std::function<void()> run;
    std::function<void()> cancel;  // may be empty; called from the waiting thread
  };

  SecretJobThread();
  ~SecretJobThread();
  SecretJobThread(const SecretJobThread&) = delete;
  SecretJobThread& operator=(const SecretJobThread&) = delete;

  /// Queues `job` and waits until it finished or `timeout` passed. False on time-out: the job
  /// is then cancelled (or dropped if it had not started) and must not touch the caller's
  /// stack afterwards, so it should own everything it uses. While a job that overran is still
  /// running, further calls fail at once.
  bool runFor(Job job, std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace penwhisk
