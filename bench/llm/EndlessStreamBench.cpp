// A server that streams answer pieces as fast as the loopback allows, without end, against the
// application's own path: manager, provider, and a main-thread consumer that keeps the whole
// answer as the preview does. Prints the peak resident memory, the longest gap of the main
// thread's event loop, and how soon the server sees the connection closed after a cancel.
// Each run ends at the answer size limit; the next one starts at once.
//
// Usage: penwhisk_llm_endless_bench [--seconds N]   (default 3; 30 for the full figure)
#include <httplib.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "llm/LLMManager.h"
#include "llm/OpenAIProvider.h"
#include "llm/StreamTask.h"
#include "platform/fake/FakeSecretStore.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWorkspace.h"
#include "settings/SettingsManager.h"

namespace {

using Clock = std::chrono::steady_clock;

// Many blocks per write, so the server is never the slow side.
std::string blocks() {
  const std::string block =
      "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
      "\"delta\":{\"content\":\" word\"},\"finish_reason\":null}]}\n\n";
  std::string out;
  while (out.size() < (64U << 10)) {
    out += block;
  }
  return out;
}

/// Streams without end; records when a write first fails because the client has gone.
class EndlessServer {
 public:
  EndlessServer() : m_blocks(blocks()) {
    m_server.Post(".*", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/event-stream",
                                            [this](std::size_t, httplib::DataSink& sink) {
                                              if (sink.write(m_blocks.data(), m_blocks.size())) {
                                                m_bytes += m_blocks.size();
                                                return true;
                                              }
                                              const std::lock_guard lock(m_mutex);
                                              m_lastClose = Clock::now();
                                              return false;
                                            });
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~EndlessServer() {
    m_server.stop();
    m_thread.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  std::size_t bytes() const { return m_bytes; }
  std::optional<Clock::time_point> lastClose() {
    const std::lock_guard lock(m_mutex);
    return m_lastClose;
  }

 private:
  std::string m_blocks;
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::atomic<std::size_t> m_bytes{0};
  std::mutex m_mutex;
  std::optional<Clock::time_point> m_lastClose;
};

// Resident memory now, in MiB.
double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// CPU time of the calling thread.
std::chrono::nanoseconds threadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace penwhisk;
  int seconds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::max(1, std::atoi(argv[i + 1]));
    }
  }
  QCoreApplication app(argc, argv);
  FakeUserDefaults defaults;
  FakeSecretStore secrets;
  FakeWorkspace workspace;
  SettingsManager settings(defaults, secrets, workspace);
  settings.setSelectedProviderType(LLMProviderPreference::openAI);
  EndlessServer server;
  LLMManager manager(settings, [&](LLMProviderPreference, SettingsManager& store, ModelDownload) {
    return std::make_shared<OpenAIProvider>("k", server.origin(), store);
  });

  const double startMiB = residentMiB();
  double peakMiB = startMiB;
  std::vector<double> gapsMs;
  auto lastTick = Clock::now();
  // The main thread's own work between two ticks, to tell a long callback from a thread that
  // waited for a processor.
  auto lastTickCpu = threadCpuTime();
  std::chrono::nanoseconds longestBusy{0};
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    gapsMs.push_back(std::chrono::duration<double, std::milli>(now - lastTick).count());
    lastTick = now;
    const auto cpu = threadCpuTime();
    longestBusy = std::max(longestBusy, cpu - lastTickCpu);
    lastTickCpu = cpu;
    peakMiB = std::max(peakMiB, residentMiB());
  });

  // One run at a time, as the preview holds it: the whole answer so far, shown once per piece.
  std::unique_ptr<QObject> run;
  std::string answer;
  // Room for a whole answer up front: first touches of fresh pages are slow on a virtual machine
  // and would be counted against the stream, though they are the consumer's own.
  answer.resize(ResponseReader::kMaxAnswerBytes + (1U << 20));
  answer.clear();
  std::size_t shownBytes = 0;
  int runs = 0;
  int limitEnds = 0;
  std::function<void()> startRun = [&] {
    ++runs;
    answer.clear();
    run = std::make_unique<QObject>();
    manager.generateStream("", "x").consume(
        run.get(),
        [&](std::string piece) {
          answer += piece;
          shownBytes += piece.size();
        },
        [&](std::optional<ProviderError> error) {
          if (error && error->domain() == "Penwhisk.ResponseError") {
            ++limitEnds;
          } else if (error) {
            std::fprintf(stderr, "run failed: %s\n", error->description().c_str());
          }
          QTimer::singleShot(0, [&] { startRun(); });
        });
  };

  // The same timer with nothing streaming: what the machine's scheduling alone gives.
  ticker.start();
  QTimer::singleShot(1000, [&] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  std::vector<double> idleGapsMs;
  idleGapsMs.swap(gapsMs);
  lastTick = Clock::now();
  longestBusy = {};
  const auto cpuAtStart = threadCpuTime();
  startRun();
  QTimer::singleShot(seconds * 1000, [&] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  ticker.stop();
  const auto mainThreadCpu = threadCpuTime() - cpuAtStart;

  // Cancel the run in progress, as Escape does, and see how soon the server notices.
  const auto before = server.lastClose();
  const auto cancelledAt = Clock::now();
  run.reset();
  std::optional<Clock::time_point> closed;
  while (Clock::now() - cancelledAt < std::chrono::seconds(2)) {
    closed = server.lastClose();
    if (closed && closed != before) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  std::printf(
      "endless fast stream for %d s: %d runs (%d ended at the answer limit), "
      "%.0f MiB sent by the server, %.0f MiB of answer shown\n",
      seconds, runs, limitEnds, static_cast<double>(server.bytes()) / 1048576.0,
      static_cast<double>(shownBytes) / 1048576.0);
  std::printf("resident memory: %.0f MiB at start, %.0f MiB peak\n", startMiB, peakMiB);
  std::sort(idleGapsMs.begin(), idleGapsMs.end());
  std::sort(gapsMs.begin(), gapsMs.end());
  std::printf(
      "main-thread CPU while streaming: %.1f %% of one core, longest busy stretch "
      "between two ticks %.1f ms\n",
      100.0 * std::chrono::duration<double>(mainThreadCpu).count() / seconds,
      std::chrono::duration<double, std::milli>(longestBusy).count());
  std::printf("main-thread gaps with nothing streaming (1 s): longest %.1f ms\n",
              idleGapsMs.empty() ? 0.0 : idleGapsMs.back());
  const auto gapAt = [&](double q) {
    return gapsMs.empty()
               ? 0.0
               : gapsMs[static_cast<std::size_t>(q * static_cast<double>(gapsMs.size() - 1))];
  };
  std::printf("main-thread gaps (1 ms timer): median %.1f ms, p99 %.1f ms, longest %.1f ms\n",
              gapAt(0.5), gapAt(0.99), gapsMs.empty() ? 0.0 : gapsMs.back());
  if (closed && closed != before) {
    std::printf("cancel -> server sees the connection closed: %.2f ms\n",
                std::chrono::duration<double, std::milli>(*closed - cancelledAt).count());
  } else {
    std::printf("cancel -> server saw no close within 2 s\n");
  }
  return 0;
}
