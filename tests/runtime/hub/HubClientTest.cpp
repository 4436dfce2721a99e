/*
 * Tests the client that copies a model repository from a hub service into a local folder, run
 * against a local test server. The client lists the repository's files and fetches only those
 * matching the given patterns. Files go through .part files, which a later load resumes with a
 * Range request, and are checked against the listing's sizes and checksums while progress is
 * reported. The tests also cover refused names, oversized listings, full disks, reuse of verified
 * files, and the fallback to a complete earlier download when the service is gone. The fixture
 * serves five files, of which three match the snapshot helper's patterns.
 */
#include "runtime/hub/HubClient.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "HubTestServer.h"
#include "TinyModel.h"
#include "runtime/hub/DownloadRecord.h"
#include "runtime/hub/HubError.h"

namespace penwhisk::runtime::testing {
namespace {

const std::string kRepo = "mlx-community/Tiny-4bit";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Deterministic pseudo-random content from a linear congruential step, taking the top byte of each
// state, so the same seed always gives the same bytes and seed 8 differs from seed 7.
std::string bytes(std::size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<char>(seed >> 24);
  }
  return out;
}

// Members are built in declaration order, so weights and temp exist before the constructor's body
// uses weights and before client is given its folder under temp.
class HubClientTest : public ::testing::Test {
 protected:
  HubClientTest() : server(kRepo), client(server.endpoint(), temp.path() / "huggingface") {
    server.setFile("config.json", R"({"model_type": "llama"})");
    server.setFile("tokenizer.json", R"({"model": {}})");
    server.setFile("model.safetensors", weights, true);
    server.setFile("README.md", "# readme");
    server.setFile("convert.py", "print('never fetched')");
  }

  std::filesystem::path repoDir() const { return temp.path() / "huggingface/models" / kRepo; }

  // Downloads model.safetensors, config.json and tokenizer.json, recording each progress report;
  // fractions is cleared on each call while totals keeps growing.
  std::filesystem::path snapshot() {
    fractions.clear();
    return client.snapshot(kRepo, {"*.safetensors", "*.json"}, [this](double f, uint64_t total) {
      fractions.push_back(f);
      totals.push_back(total);
    });
  }

  const std::string weights = bytes(300000, 7);
  TempDir temp;
  HubTestServer server;
  HubClient client;
  std::vector<double> fractions;
  std::vector<uint64_t> totals;
};

TEST_F(HubClientTest, ListsFilesWithSizesAndChecksumsFromTheTree) {
  const auto files = client.listFiles(kRepo, "main");
  ASSERT_EQ(files.size(), 5u);  // the directory entry is not a file
  std::map<std::string, RepoFile> byName;
  for (const auto& f : files) {
    byName[f.path] = f;
  }
  EXPECT_EQ(byName["model.safetensors"].size, weights.size());
  EXPECT_EQ(byName["model.safetensors"].sha256, sha256Hex(weights));
  // 23 is the length of the JSON text served for config.json, and only the weights, set with the
  // third argument true, come with a checksum.
  EXPECT_EQ(byName["config.json"].size, 23u);
  EXPECT_FALSE(byName["config.json"].sha256);
}

TEST_F(HubClientTest, FallsBackToTheRevisionListingWithoutSizes) {
  server.setTreeListing(false);
  const auto files = client.listFiles(kRepo, "main");
  ASSERT_EQ(files.size(), 5u);
  EXPECT_FALSE(files[0].size);
  const auto dir = snapshot();
  EXPECT_EQ(readFile(dir / "model.safetensors"), weights);
  // Without sizes, progress moves file by file and reaches 1 only at the end.
  EXPECT_EQ(fractions, (std::vector<double>{0.0, 1.0 / 3, 2.0 / 3, 1.0}));
}

TEST_F(HubClientTest, DownloadsOnlyWeightsAndJsonWithProgressToOne) {
  const auto dir = snapshot();
  EXPECT_EQ(dir, repoDir());
  EXPECT_EQ(readFile(dir / "model.safetensors"), weights);
  EXPECT_EQ(readFile(dir / "config.json"), R"({"model_type": "llama"})");
  EXPECT_TRUE(std::filesystem::exists(dir / "tokenizer.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "README.md"));
  EXPECT_FALSE(std::filesystem::exists(dir / "convert.py"));
  EXPECT_FALSE(std::filesystem::exists(dir / "model.safetensors.part"));
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_LE(fractions.size(), 102u);  // at most once per whole percent
  for (std::size_t i = 1; i < fractions.size(); ++i) {
    EXPECT_LE(fractions[i - 1], fractions[i]);
  }
  EXPECT_GT(fractions.size(), 2u);  // intermediate reports while the weights arrive
  // Every report names the bytes of the wanted files in all.
  const uint64_t wanted = weights.size() + std::string(R"({"model_type": "llama"})").size() +
                          std::string(R"({"model": {}})").size();
  // A total is 300000 + 23 + 13 bytes, the three wanted files; README.md and convert.py do not
  // count.
  EXPECT_EQ(totals, std::vector<uint64_t>(fractions.size(), wanted));
}

TEST_F(HubClientTest, FollowsRedirectsToTheStorageHost) {
  server.setRedirect(true);
  const auto dir = snapshot();
  EXPECT_EQ(readFile(dir / "model.safetensors"), weights);
  // Each of the three wanted files is fetched from the storage host after the redirect.
  EXPECT_EQ(server.cdnRequests().size(), 3u);
}

TEST_F(HubClientTest, ResumesAPartialFileWithARangeRequest) {
  const std::size_t have = 120000;
  writeFile(repoDir() / "model.safetensors.part", weights.substr(0, have));
  const auto dir = snapshot();
  EXPECT_EQ(readFile(dir / "model.safetensors"), weights);
  const auto resolved = server.resolved();
  const auto ranges = server.ranges();
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    // Only the weights, whose first 120000 bytes are already in the part file, are asked for from
    // byte 120000 on; the other files are fetched whole.
    EXPECT_EQ(ranges[i], resolved[i] == "model.safetensors" ? "bytes=120000-" : "");
  }
}

TEST_F(HubClientTest, TheRangeTravelsWithTheRedirect) {
  server.setRedirect(true);
  writeFile(repoDir() / "model.safetensors.part", weights.substr(0, 5000));
  const auto dir = snapshot();
  EXPECT_EQ(readFile(dir / "model.safetensors"), weights);
  const auto cdn = server.cdnRequests();
  EXPECT_NE(std::find(cdn.begin(), cdn.end(), "bytes=5000-"), cdn.end());
}

TEST_F(HubClientTest, AnInterruptedDownloadIsResumedByTheNextLoad) {
  // Served this way, the weights make the first load fail, and what arrived is kept as a non-empty
  // part with no finished file.
  server.setFile("model.safetensors", weights, true, std::nullopt, 100000);
  EXPECT_THROW(snapshot(), HubError);
  const auto part = repoDir() / "model.safetensors.part";
  ASSERT_TRUE(std::filesystem::exists(part));
  EXPECT_GT(std::filesystem::file_size(part), 0u);
  EXPECT_FALSE(std::filesystem::exists(repoDir() / "model.safetensors"));

  // The number of earlier requests marks where the second load starts, and its first fetch must be
  // the weights with a Range header.
  const std::size_t before = server.resolved().size();
  const auto dir = snapshot();
  EXPECT_EQ(readFile(dir / "model.safetensors"), weights);
  const auto resolved = server.resolved();
  ASSERT_GT(resolved.size(), before);
  EXPECT_EQ(resolved[before], "model.safetensors");
  EXPECT_EQ(server.ranges()[before].rfind("bytes=", 0), 0u) << server.ranges()[before];
}

/// A download folder on a small disk of its own: a tmpfs mounted in a mount namespace of this
/// thread, so nothing outside the test sees it. Skipped where mounting is not allowed.
class FullDiskTest : public HubClientTest {
 protected:
  // unshare gives this thread its own mount namespace, and making / private stops the new mount
  // from propagating back; the 256 KiB tmpfs is smaller than the 300000-byte weights.
  void SetUp() override {
    std::filesystem::create_directories(small);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "cannot mount a small disk here: " << std::strerror(errno);
    }
    mounted = true;
  }
  // Runs even after a skip, hence the flag; MNT_DETACH unmounts even while the filesystem is busy.
  void TearDown() override {
    if (mounted) {
      ::umount2(small.c_str(), MNT_DETACH);
    }
  }
  std::filesystem::path smallRepoDir() const { return small / "huggingface/models" / kRepo; }
  // Returns the HubError's message, or "no error" when the snapshot succeeds.
  std::string snapshotError(HubClient& onSmall) {
    try {
      onSmall.snapshot(kRepo, {"*.safetensors", "*.json"}, nullptr);
    } catch (const HubError& error) {
      return error.what();
    }
    return "no error";
  }
  bool fetched(const std::string& name) {
    const auto resolved = server.resolved();
    return std::find(resolved.begin(), resolved.end(), name) != resolved.end();
  }

  const std::filesystem::path small = temp.path() / "small";
  bool mounted = false;
};

TEST_F(FullDiskTest, AnnouncedSizesThatDoNotFitStartNoDownload) {
  HubClient onSmall(server.endpoint(), small / "huggingface");
  const std::string error = snapshotError(onSmall);
  // With sizes announced, the shortfall is reported before the weights are fetched at all.
  EXPECT_EQ(error.rfind("No space left on the device: ", 0), 0u) << error;
  EXPECT_NE(error.find(" kB more is needed in " + smallRepoDir().string()), std::string::npos)
      << error;
  EXPECT_FALSE(fetched("model.safetensors"));
}

TEST_F(FullDiskTest, ADiskThatFillsUpKeepsThePartForTheNextLoad) {
  server.setTreeListing(false);  // no sizes announced: the disk fills up during the download
  HubClient onSmall(server.endpoint(), small / "huggingface");
  const std::string error = snapshotError(onSmall);
  EXPECT_EQ(error.rfind("No space left on the device in " + smallRepoDir().string(), 0), 0u)
      << error;
  const auto part = smallRepoDir() / "model.safetensors.part";
  ASSERT_TRUE(std::filesystem::exists(part)) << "the partial download was thrown away";
  const auto kept = std::filesystem::file_size(part);
  // The part holds everything that fit before the disk filled, which is more than 100000 of the
  // 300000 bytes.
  EXPECT_GT(kept, 100000u);

  // Room made, the next load goes on from where the disk filled up.
  ASSERT_EQ(::mount(nullptr, small.c_str(), nullptr, MS_REMOUNT, "size=2m"), 0);
  const std::size_t before = server.resolved().size();
  onSmall.snapshot(kRepo, {"*.safetensors", "*.json"}, nullptr);
  EXPECT_EQ(readFile(smallRepoDir() / "model.safetensors"), weights);
  const auto resolved = server.resolved();
  const auto ranges = server.ranges();
  bool resumed = false;
  // Among the second load's requests, the weights must be asked for from exactly the kept size on.
  for (std::size_t i = before; i < resolved.size(); ++i) {
    resumed = resumed || (resolved[i] == "model.safetensors" &&
                          ranges[i] == "bytes=" + std::to_string(kept) + "-");
  }
  EXPECT_TRUE(resumed);
}

TEST_F(HubClientTest, RefusesFilesThatDoNotMatchTheListing) {
  struct Case {
    const char* name;
    std::string served;
  };
  std::string flipped = weights;
  // Flipping one bit keeps the size, so only the checksum can catch it.
  flipped[5000] = static_cast<char>(flipped[5000] ^ 0x40);
  for (const Case& c :
       {Case{"same size, one byte changed", flipped}, Case{"shorter", weights.substr(0, 1000)},
        Case{"longer", weights + "tail"}}) {
    SCOPED_TRACE(c.name);
    server.setFile("model.safetensors", weights, true, c.served);
    EXPECT_THROW(snapshot(), HubError);
    // A refused download leaves neither a finished file nor a part.
    EXPECT_FALSE(std::filesystem::exists(repoDir() / "model.safetensors"));
    EXPECT_FALSE(std::filesystem::exists(repoDir() / "model.safetensors.part"));
  }
  // Fetched again with the one changed byte, the error names the checksum.
  try {
    server.setFile("model.safetensors", weights, true, flipped);
    snapshot();
  } catch (const HubError& error) {
    EXPECT_NE(std::string(error.what()).find("SHA-256"), std::string::npos) << error.what();
  }
}

// A listing that is not a model's is refused before any download: sizes that would wrap a
// 64-bit sum (and pass the free-space check), a size no file of its kind has, too many files.
TEST_F(HubClientTest, RefusesListingsThatAreNotAModelsFiles) {
  const auto entry = [](const std::string& path, uint64_t size) {
    return nlohmann::json{{"type", "file"}, {"path", path}, {"size", size}};
  };
  nlohmann::json manyFiles = nlohmann::json::array();
  // 100000 tiny files, far more than the 256 the client allows.
  for (int i = 0; i < 100'000; ++i) {
    manyFiles.push_back(entry("part-" + std::to_string(i) + ".json", 2));
  }
  const struct {
    const char* name;
    nlohmann::json tree;
    const char* message;
  } cases[] = {
      {"sizes that wrap",
       {entry("model.safetensors", std::numeric_limits<uint64_t>::max()), entry("config.json", 2)},
       "model.safetensors of mlx-community/Tiny-4bit with 18446744073709551615 bytes, more than "
       "the 17179869184 a file of its kind may have"},
      {"a config of 500 MB", {entry("config.json", 500'000'000)}, "config.json of"},
      {"100,000 files", manyFiles,
       "The service lists 100000 files for mlx-community/Tiny-4bit; a model has at most 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.setListing(c.tree.dump());
    try {
      snapshot();
      ADD_FAILURE() << "accepted";
    } catch (const HubError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    // Nothing is fetched before a listing is refused.
    EXPECT_TRUE(server.resolved().empty());
  }
}

// A file listed without a size still has the bound of its kind: an endless body stops there,
// and nothing of it is kept.
TEST_F(HubClientTest, AnUnsizedFileStopsAtTheBoundOfItsKind) {
  // With no sizes and a config.json body that never ends, the client stops at 1048576 bytes and
  // keeps neither a file nor a part.
  server.setTreeListing(false);  // the revision listing gives no sizes
  server.setEndless("config.json");
  try {
    snapshot();
    ADD_FAILURE() << "accepted";
  } catch (const HubError& error) {
    EXPECT_NE(std::string(error.what()).find("grew past the 1048576 bytes"), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(repoDir() / "config.json"));
  EXPECT_FALSE(std::filesystem::exists(repoDir() / "config.json.part"));
}

TEST_F(HubClientTest, ReusesVerifiedFilesWithoutDownloadingAgain) {
  snapshot();
  const auto firstDownloads = server.resolved().size();
  snapshot();
  EXPECT_EQ(server.resolved().size(), firstDownloads);
  // With everything verified, the second load fetches nothing and reports only completion.
  EXPECT_EQ(fractions, std::vector<double>{1.0});

  // A changed file upstream is fetched again; the others stay.
  const std::string newer = bytes(300000, 8);
  server.setFile("model.safetensors", newer, true);
  const auto dir = snapshot();
  // One more fetch, because only the changed weights are downloaded again.
  EXPECT_EQ(server.resolved().size(), firstDownloads + 1);
  EXPECT_EQ(readFile(dir / "model.safetensors"), newer);
}

TEST_F(HubClientTest, UsesACompleteEarlierDownloadWhenTheServiceIsUnreachable) {
  snapshot();
  server.stop();
  const auto dir = snapshot();
  // With the server stopped, the earlier complete download is returned and reported as done.
  EXPECT_EQ(readFile(dir / "model.safetensors"), weights);
  EXPECT_EQ(fractions, std::vector<double>{1.0});

  // Without a complete earlier download the failure stands.
  std::filesystem::remove(dir / "model.safetensors");
  EXPECT_THROW(snapshot(), HubError);
}

// The record on disk is read back with the same checks as the service's names: one that names
// files outside the folder neither vouches for them nor makes a snapshot complete.
TEST_F(HubClientTest, RecordNamingFilesOutsideTheFolderIsNotTrusted) {
  snapshot();
  server.stop();
  writeFile(temp.path() / "outside.bin", bytes(1000, 3));
  for (const std::string& name :
       {std::string("/etc/passwd"), std::string("../../../../outside.bin"),
        (temp.path() / "outside.bin").string(), std::string(".penwhisk/lock")}) {
    SCOPED_TRACE(name);
    // Each name is recorded with the size its file really has.
    const auto size = std::filesystem::file_size(repoDir() / name);
    // Each record lists one name with the real size of the file it points to, since joining an
    // absolute name onto the folder yields the name itself; so only the name can make the record
    // be refused.
    const std::string entry = "{\"" + name + "\": {\"size\": " + std::to_string(size) + "}}";
    writeFile(repoDir() / ".penwhisk/download.json",
              "{\"files\": " + entry +
                  ", \"complete\": {\"revision\": \"main\", \"files\": " + entry + "}}");
    // Read back, the record neither counts as complete for main nor vouches for the file, and with
    // the service stopped the load fails.
    const DownloadRecord record = DownloadRecord::read(repoDir());
    EXPECT_FALSE(record.isComplete(repoDir(), "main"));
    EXPECT_FALSE(record.verified(repoDir(), name));
    EXPECT_THROW(snapshot(), HubError);
  }
}

TEST_F(HubClientTest, RefusesUnsafeFileNamesFromTheServer) {
  for (const char* name :
       {"../escape.json", "/etc/escape.json", "a/../../escape.json", "a\\..\\escape.json",
        "a//b.json", ".penwhisk/download.json", "./config.json", "bad\nname.json"}) {
    SCOPED_TRACE(name);
    HubTestServer evil(kRepo);
    evil.setFile("config.json", "{}");
    // Each refused name is added to the listing of a fresh server, which has a download folder of
    // its own.
    evil.addListedName(name);
    HubClient local(evil.endpoint(), temp.path() / "evil");
    EXPECT_THROW(local.snapshot(kRepo, {"*.json"}, nullptr), HubError);
    // The name is refused before any file is fetched.
    EXPECT_TRUE(evil.resolved().empty());
  }
  // No name escaped the download folder.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "escape.json"));
}

TEST_F(HubClientTest, ReportsMissingRepositoriesAndUnreachableServices) {
  EXPECT_THROW(client.snapshot("mlx-community/Missing", {"*.json"}, nullptr), HubError);
  // A repository name that climbs out of the models folder is refused as well, and port 1 on the
  // local host stands for the unreachable service.
  EXPECT_THROW(client.snapshot("../../etc", {"*.json"}, nullptr), HubError);
  HubClient unreachable("http://127.0.0.1:1", temp.path() / "none");
  EXPECT_THROW(unreachable.snapshot(kRepo, {"*.json"}, nullptr), HubError);
}

}  // namespace
}  // namespace penwhisk::runtime::testing
