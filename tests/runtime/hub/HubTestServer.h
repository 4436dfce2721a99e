#pragma once

#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace penwhisk::runtime::testing {

inline std::string sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

/// A model-hosting service on 127.0.0.1 with one repository: the tree and revision listings and
/// the resolve downloads (with ranges), optionally redirected to another path, corrupted or cut
/// short. Tests change its files and modes between requests.
class HubTestServer final {
 public:
  struct File {
    std::string content;
    bool lfs = false;                     // listed with an "lfs" sha256
    std::optional<std::string> served;    // what the download sends instead of content
    std::optional<std::size_t> cutAfter;  // the first full download breaks off after this many
    bool endless = false;                 // the download sends content over and over, unsized
  };

  explicit HubTestServer(std::string repo) : m_repo(std::move(repo)) {
    m_server.Get(R"(/api/models/(.+)/tree/([^/?]+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   passGate(request);
                   const std::lock_guard lock(m_mutex);
                   ++m_listings;
                   if (!m_treeListing || request.matches[1] != m_repo) {
                     response.status = 404;
                     return;
                   }
                   response.set_content(m_listing.value_or(treeJson().dump()), "application/json");
                 });
    m_server.Get(R"(/api/models/(.+)/revision/([^/?]+))", [this](const httplib::Request& request,
                                                                 httplib::Response& response) {
      const std::lock_guard lock(m_mutex);
      ++m_listings;
      if (request.matches[1] != m_repo) {
        response.status = 404;
        return;
      }
      nlohmann::json siblings = nlohmann::json::array();
      for (const auto& [path, file] : m_files) {
        siblings.push_back({{"rfilename", path}});
      }
      response.set_content(m_listing.value_or(nlohmann::json{{"siblings", siblings}}.dump()),
                           "application/json");
    });
    m_server.Get(R"(/(.+)/resolve/([^/]+)/(.+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   passGate(request);
                   const std::lock_guard lock(m_mutex);
                   m_resolved.push_back(request.matches[3]);
                   m_ranges.push_back(request.get_header_value("Range"));
                   if (request.matches[1] != m_repo) {
                     response.status = 404;
                     return;
                   }
                   if (m_redirect) {
                     response.set_redirect("/cdn-storage/" + std::string(request.matches[3]));
                     return;
                   }
                   serve(request.matches[3], request, response);
                 });
    m_server.Get(R"(/cdn-storage/(.+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   const std::lock_guard lock(m_mutex);
                   m_cdnRequests.push_back(request.get_header_value("Range"));
                   serve(request.matches[1], request, response);
                 });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ~HubTestServer() { stop(); }

  void stop() {
    m_server.stop();
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  void setFile(const std::string& path, std::string content, bool lfs = false,
               std::optional<std::string> served = std::nullopt,
               std::optional<std::size_t> cutAfter = std::nullopt) {
    const std::lock_guard lock(m_mutex);
    m_files[path] = File{std::move(content), lfs, std::move(served), cutAfter};
  }
  /// Makes the download of path send its content over and over without end or length.
  void setEndless(const std::string& path) {
    const std::lock_guard lock(m_mutex);
    m_files[path].endless = true;
  }
  /// The listings (tree or revision, whichever is asked) answer with body from now on,
  /// whatever the files are.
  void setListing(std::string body) {
    const std::lock_guard lock(m_mutex);
    m_listing = std::move(body);
  }
  void setTreeListing(bool on) { m_treeListing = on; }
  /// Serves the repository under another name from now on (requests for the old one get 404).
  void setRepository(std::string repo) {
    const std::lock_guard lock(m_mutex);
    m_repo = std::move(repo);
  }
  /// Called with the path of every listing and download request before it is answered, on the
  /// server's thread: a gate may hold the request there (a slow service). Set before requests.
  void setRequestGate(std::function<void(const std::string& path)> gate) {
    m_gate = std::move(gate);
  }
  void setRedirect(bool on) { m_redirect = on; }
  /// Adds an entry to the tree listing only (a name the client must refuse).
  void addListedName(const std::string& path) {
    const std::lock_guard lock(m_mutex);
    m_extraNames.push_back(path);
  }

  std::vector<std::string> resolved() {
    const std::lock_guard lock(m_mutex);
    return m_resolved;
  }
  std::vector<std::string> ranges() {
    const std::lock_guard lock(m_mutex);
    return m_ranges;
  }
  std::vector<std::string> cdnRequests() {
    const std::lock_guard lock(m_mutex);
    return m_cdnRequests;
  }
  int listings() const { return m_listings; }

 private:
  nlohmann::json treeJson() const {
    nlohmann::json tree = nlohmann::json::array();
    tree.push_back({{"type", "directory"}, {"path", "assets"}, {"oid", "0"}, {"size", 0}});
    for (const auto& [path, file] : m_files) {
      nlohmann::json entry = {{"type", "file"},
                              {"path", path},
                              {"oid", "2c26b46b68ffc68ff99b453c1d30413413422d70"},
                              {"size", file.content.size()}};
      if (file.lfs) {
        entry["lfs"] = {
            {"oid", sha256Hex(file.content)}, {"size", file.content.size()}, {"pointerSize", 134}};
      }
      tree.push_back(entry);
    }
    for (const auto& path : m_extraNames) {
      tree.push_back({{"type", "file"}, {"path", path}, {"oid", "0"}, {"size", 2}});
    }
    return tree;
  }

  void passGate(const httplib::Request& request) {
    if (m_gate) {
      m_gate(request.path);
    }
  }

  void serve(const std::string& path, const httplib::Request& request,
             httplib::Response& response) {
    const auto it = m_files.find(path);
    if (it == m_files.end()) {
      response.status = 404;
      return;
    }
    File& file = it->second;
    const std::string body = file.served.value_or(file.content);
    if (file.endless) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [body](std::size_t, httplib::DataSink& sink) {
                                              return sink.write(body.data(), body.size());
                                            });
      return;
    }
    if (file.cutAfter && !request.has_header("Range")) {
      const std::size_t cut = *file.cutAfter;
      file.cutAfter.reset();
      // Announces the whole body, sends its start, then drops the connection.
      response.set_content_provider(
          body.size(), "application/octet-stream",
          [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset >= cut) {
              return false;
            }
            sink.write(body.data() + offset, cut - offset);
            return true;
          });
      return;
    }
    response.set_content(body, "application/octet-stream");  // ranges applied by httplib
  }

  std::string m_repo;
  std::function<void(const std::string&)> m_gate;
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::mutex m_mutex;
  std::map<std::string, File> m_files;
  std::vector<std::string> m_extraNames;
  std::optional<std::string> m_listing;
  std::vector<std::string> m_resolved;
  std::vector<std::string> m_ranges;
  std::vector<std::string> m_cdnRequests;
  std::atomic<bool> m_treeListing{true};
  std::atomic<bool> m_redirect{false};
  std::atomic<int> m_listings{0};
};

}  // namespace penwhisk::runtime::testing
