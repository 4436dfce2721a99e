#include "platform/linux/AtspiWorker.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace penwhisk {

struct AtspiWorker::State {
  std::mutex mutex;
  std::condition_variable ready;
  GMainLoop* loop = nullptr;
  std::thread::id threadId;
  bool started = false;
  bool stopping = false;
};

namespace {

struct Posted {
  AtspiWorker::Job job;
  std::shared_ptr<void> keepAlive;
};

gboolean runPosted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  posted->job();
  return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) {
  delete static_cast<Posted*>(data);
}

}  // namespace

AtspiWorker::AtspiWorker() : m_state(std::make_shared<State>()) {}

void AtspiWorker::start(Job setUp) {
  std::shared_ptr<State> state = m_state;
  std::thread([state, setUp = std::move(setUp)] {
    GMainContext* context = g_main_context_default();
    // Owning the default context keeps everyone else from dispatching it.
    g_main_context_acquire(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(state->mutex);
      state->threadId = std::this_thread::get_id();
      state->loop = loop;
      state->started = true;
    }
    state->ready.notify_all();
    // Before any job: jobs are dispatched by the loop. Not waited for by the starter, since
    // finding the accessibility bus can take long on a desktop without one.
    if (setUp) {
      setUp();
    }
    g_main_loop_run(loop);
    g_main_context_release(context);
    std::lock_guard lock(state->mutex);
    state->loop = nullptr;
    g_main_loop_unref(loop);
  }).detach();
  std::unique_lock lock(m_state->mutex);
  m_state->ready.wait(lock, [&] { return m_state->started; });
}

AtspiWorker::~AtspiWorker() {
  std::lock_guard lock(m_state->mutex);
  m_state->stopping = true;
  if (m_state->loop != nullptr) {
    g_main_loop_quit(m_state->loop);
  }
}

bool AtspiWorker::onWorker() const {
  return std::this_thread::get_id() == m_state->threadId;
}

void AtspiWorker::post(Job job) {
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping || m_state->loop == nullptr) {
      return;
    }
  }
  // An idle source rather than g_main_context_invoke: invoke would run the job right here
  // when the calling thread happens to be able to acquire the context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runPosted, new Posted{std::move(job), m_state}, deletePosted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

bool AtspiWorker::run(Job job, std::chrono::milliseconds timeout) {
  if (onWorker()) {
    job();
    return true;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping || m_state->loop == nullptr) {
      return false;
    }
  }
  post([job = std::move(job), done] {
    job();
    {
      std::lock_guard lock(done->mutex);
      done->done = true;
    }
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  return done->cv.wait_for(lock, timeout, [&] { return done->done; });
}

}  // namespace penwhisk
