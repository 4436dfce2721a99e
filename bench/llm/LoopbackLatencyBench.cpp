// Latency from the moment a server writes an event block's last byte to the moment the piece
// reaches the consumer, over a real loopback connection: once for a worker-thread consumer
// (blocking next) and once for a main-thread consumer behind the manager (queued calls).
// Each block is sent only after the previous piece arrived, so no queueing is measured. The
// main-thread consumer takes at most one delivery per frame, so its blocks are sent a little
// more than a frame apart, as a fast model's tokens are.
#include <httplib.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "llm/LLMManager.h"
#include "llm/OpenAIProvider.h"
#include "platform/fake/FakeSecretStore.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWorkspace.h"
#include "settings/SettingsManager.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlocks = 2000;
constexpr int kMainThreadBlocks = 250;
constexpr auto kMainThreadGap = std::chrono::milliseconds(20);

const std::string kBlock =
    "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
    "\"delta\":{\"content\":\" word\"},\"finish_reason\":null}]}\n\n";

/// Sends one block per arrived piece and records when each block's last byte was written.
class PacedServer {
 public:
  PacedServer() {
    m_server.Post(".*", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
            for (int i = 0; i < m_count; ++i) {
              {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_acknowledged == i; });
                lock.unlock();
                std::this_thread::sleep_for(m_gap);
                lock.lock();
                m_sent[static_cast<std::size_t>(i)] = Clock::now();
              }
              if (!sink.write(kBlock.data(), kBlock.size())) {
                return false;
              }
            }
            const std::string done = "data: [DONE]\n\n";
            sink.write(done.data(), done.size());
            sink.done();
            return true;
          });
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~PacedServer() {
    m_server.stop();
    m_thread.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  void reset(int count, std::chrono::milliseconds gap) {
    const std::lock_guard lock(m_mutex);
    m_count = count;
    m_gap = gap;
    m_acknowledged = 0;
    m_sent.assign(static_cast<std::size_t>(count), {});
    m_received.assign(static_cast<std::size_t>(count), {});
  }
  void arrived(int index) {
    const auto now = Clock::now();
    const std::lock_guard lock(m_mutex);
    m_received[static_cast<std::size_t>(index)] = now;
    m_acknowledged = index + 1;
    m_changed.notify_all();
  }
  std::vector<double> latenciesMicroseconds() {
    const std::lock_guard lock(m_mutex);
    std::vector<double> out;
    for (std::size_t i = 0; i < m_sent.size(); ++i) {
      out.push_back(std::chrono::duration<double, std::micro>(m_received[i] - m_sent[i]).count());
    }
    return out;
  }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_acknowledged = 0;
  int m_count = 0;
  std::chrono::milliseconds m_gap{0};
  std::vector<Clock::time_point> m_sent;
  std::vector<Clock::time_point> m_received;
};

void report(const char* name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
  };
  std::printf("%-44s blocks=%zu median=%.1f us p90=%.1f us p99=%.1f us max=%.1f us\n", name,
              values.size(), at(0.5), at(0.9), at(0.99), values.back());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace penwhisk;
  QCoreApplication app(argc, argv);
  FakeUserDefaults defaults;
  FakeSecretStore secrets;
  FakeWorkspace workspace;
  SettingsManager settings(defaults, secrets, workspace);
  PacedServer server;

  // Worker-thread consumer straight on the provider's stream.
  {
    server.reset(kBlocks, {});
    OpenAIProvider provider("k", server.origin(), settings);
    TextStream stream = provider.generateStream("", "x");
    for (int i = 0; i < kBlocks; ++i) {
      if (!stream.next().isPiece()) {
        std::fprintf(stderr, "stream ended early\n");
        return 1;
      }
      server.arrived(i);
    }
    stream.collect();
    report("worker consumer (provider stream, next)", server.latenciesMicroseconds());
  }

  // Main-thread consumer behind the manager, as the executors consume it.
  {
    server.reset(kMainThreadBlocks, kMainThreadGap);
    settings.setSelectedProviderType(LLMProviderPreference::openAI);
    LLMManager manager(settings, [&](LLMProviderPreference, SettingsManager& store, ModelDownload) {
      return std::make_shared<OpenAIProvider>("k", server.origin(), store);
    });
    int index = 0;
    TextStream stream = manager.generateStream("", "x");
    stream.consume(
        &app, [&](std::string) { server.arrived(index++); },
        [&](std::optional<ProviderError> error) {
          if (error) {
            std::fprintf(stderr, "stream failed: %s\n", error->description().c_str());
          }
          QCoreApplication::quit();
        });
    QCoreApplication::exec();
    if (index != kMainThreadBlocks) {
      std::fprintf(stderr, "only %d pieces\n", index);
      return 1;
    }
    report("main-thread consumer (manager, queued calls)", server.latenciesMicroseconds());
  }
  return 0;
}
