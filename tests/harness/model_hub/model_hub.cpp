// A model-hosting service on 127.0.0.1 for desktop tests of the local back end. It serves the
// runtime tests' tiny Llama-shaped model (random weights, the real Llama 3 tokenizer, an end
// token outside the vocabulary, so an answer runs to the token limit) as the repository of the
// local model "Llama-3.2-1B-Instruct-4bit", prints its endpoint (for HF_ENDPOINT) as the first
// line of standard output and serves until standard input closes.
//
//   penwhisk_test_model_hub [--hold-download | --hold-listing]
//                           [--missing | --missing-until-release] [--corrupt-weights]
//                           [--log FILE]
//
//   --hold-download  the weights' download waits until a line "release" arrives on standard
//                    input: the load stays in its download
//   --hold-listing   the listing of the repository's files waits likewise: the load stays in
//                    its first step, before any download
//   --missing        the service has no such repository: every request answers 404
//   --missing-until-release  likewise until a line "release" arrives; then it serves the model
//   --corrupt-weights  the weights' download differs in one byte from the file the listing
//                      describes: it fails its SHA-256 check
//   --log FILE       appends the path of every listing and download request to FILE, a line
//                    each, as it arrives

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "HubTestServer.h"
#include "TinyModel.h"

namespace {

using penwhisk::runtime::testing::HubTestServer;
using penwhisk::runtime::testing::TempDir;
using penwhisk::runtime::testing::TinySpec;

constexpr const char* kRepository = "mlx-community/Llama-3.2-1B-Instruct-4bit";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

/// Holds requests until it is opened; then lets every request through.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_mutex);
    m_opened.wait(lock, [this] { return m_open; });
  }
  void open() {
    {
      const std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_opened.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_open = false;
};

}  // namespace

int main(int argc, char** argv) {
  bool holdDownload = false;
  bool holdListing = false;
  bool missing = false;
  bool missingUntilRelease = false;
  bool corruptWeights = false;
  std::ofstream requestLog;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hold-download") == 0) {
      holdDownload = true;
    } else if (std::strcmp(argv[i], "--hold-listing") == 0) {
      holdListing = true;
    } else if (std::strcmp(argv[i], "--missing") == 0) {
      missing = true;
    } else if (std::strcmp(argv[i], "--missing-until-release") == 0) {
      missingUntilRelease = true;
    } else if (std::strcmp(argv[i], "--corrupt-weights") == 0) {
      corruptWeights = true;
    } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      requestLog.open(argv[++i], std::ios::app);
    } else {
      std::cerr << "unknown option " << argv[i] << "\n";
      return 2;
    }
  }

  TempDir model;
  TinySpec shape;
  shape.hidden = 64;
  shape.layers = 1;
  shape.heads = 2;
  shape.kvHeads = 1;
  shape.intermediate = 64;
  shape.vocab = 128256;  // the tokenizer's
  shape.eosTokenId = 999999;
  penwhisk::runtime::testing::writeTinyModel(model.path(), shape);

  HubTestServer server(missing || missingUntilRelease ? "nobody/nothing" : kRepository);
  const std::filesystem::path tokenizer(PENWHISK_TEST_TOKENIZER);
  server.setFile("config.json", readFile(model.path() / "config.json"));
  const std::string weights = readFile(model.path() / "model.safetensors");
  std::string corrupted = weights;
  corrupted.back() = static_cast<char>(corrupted.back() ^ 0x40);
  server.setFile("model.safetensors", weights, true,
                 corruptWeights ? std::optional<std::string>(corrupted) : std::nullopt);
  server.setFile("tokenizer.json", readFile(tokenizer / "tokenizer.json"));
  server.setFile("tokenizer_config.json", readFile(tokenizer / "tokenizer_config.json"));

  Gate gate;
  std::mutex logMutex;
  server.setRequestGate([&](const std::string& path) {
    if (requestLog.is_open()) {
      const std::lock_guard lock(logMutex);
      requestLog << path << std::endl;
    }
    const bool listing = path.find("/api/models/") == 0;
    const bool weights =
        path.find("/resolve/") != std::string::npos && path.ends_with("/model.safetensors");
    if ((holdListing && listing) || (holdDownload && weights)) {
      gate.wait();
    }
  });

  std::cout << server.endpoint() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "release") {
      if (missingUntilRelease) {
        server.setRepository(kRepository);
      }
      gate.open();
    }
  }
  // Standard input closed: requests held at the gate go on, then the service stops.
  gate.open();
  server.stop();
  return 0;
}
