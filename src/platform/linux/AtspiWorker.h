#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace penwhisk {

/// The one thread that talks AT-SPI. It owns glib's default main context and runs a main loop
/// on it, because libatspi attaches every D-Bus connection (and so every reply and event) to
/// that context whatever it is told: any other thread iterating it would steal replies. Jobs
/// run on it in order; a caller waits for a job only for a bound.
class AtspiWorker final {
 public:
  using Job = std::function<void()>;

  AtspiWorker();
  /// Starts the thread and returns once it owns glib's default context; `setUp` (libatspi
  /// initialisation, event listeners) runs on it before any job. Once only.
  void start(Job setUp);
  /// Stops the loop and joins the thread unless a job is stuck in a call, in which case the
  /// thread is left to end on its own.
  ~AtspiWorker();
  AtspiWorker(const AtspiWorker&) = delete;
  AtspiWorker& operator=(const AtspiWorker&) = delete;

  /// Queues `job` and returns at once.
  void post(Job job);
  /// Queues `job` and waits until it ran or `timeout` passed; false on time-out (the job still
  /// runs later, so it must own what it touches) or when the worker has stopped. Runs the job
  /// directly when called on the worker itself.
  bool run(Job job, std::chrono::milliseconds timeout);
  /// True on the worker thread.
  bool onWorker() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace penwhisk
