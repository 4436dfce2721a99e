#include "platform/linux/FileSecretStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "TempDir.h"

namespace penwhisk {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> movedAside(const std::string& directory) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename().string().rfind("secrets.json.corrupt-", 0) == 0) {
      paths.push_back(entry.path().string());
    }
  }
  return paths;
}

class ScopedUmask final {
 public:
  explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_previous); }

 private:
  mode_t m_previous;
};

// Whatever the umask, the file is the user's alone and stays writable by the user; the folder
// the store creates is closed to others too.
TEST(FileSecretStore, RoundTripWithMode0600UnderAnyUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const std::string path = dir / "config/penwhisk/secrets.json";
    FileSecretStore store(path);
    {
      ScopedUmask umask(mask);
      ASSERT_EQ(store.store("openAIApiKey", "sk-one"), SecretStatus::ok);
      ASSERT_EQ(store.store("claudeApiKey", "sk-ant-two \xF0\x9F\x94\x91"), SecretStatus::ok);
      ASSERT_EQ(store.store("openAIApiKey", "sk-three"), SecretStatus::ok);
    }
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(dir / "config/penwhisk") & 077, 0u);

    // A second instance (the next start of the program) reads what the first wrote.
    FileSecretStore reopened(path);
    const SecretLookup openAI = reopened.lookup("openAIApiKey");
    EXPECT_EQ(openAI.status, SecretStatus::ok);
    EXPECT_EQ(openAI.value, "sk-three");
    EXPECT_EQ(reopened.lookup("claudeApiKey").value, "sk-ant-two \xF0\x9F\x94\x91");
    EXPECT_EQ(reopened.lookup("geminiApiKey").status, SecretStatus::notFound);
    // No temporary files are left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "config/penwhisk"),
                            std::filesystem::directory_iterator()),
              2);  // secrets.json and its lock file
  }
}

TEST(FileSecretStore, ClearRemovesOnlyThatKeyAndNeverCreatesAFile) {
  TempDir dir;
  const std::string path = dir / "penwhisk/secrets.json";
  FileSecretStore store(path);
  EXPECT_EQ(store.lookup("openAIApiKey").status, SecretStatus::notFound);
  EXPECT_EQ(store.clear("openAIApiKey"), SecretStatus::ok);
  EXPECT_EQ(store.store("openAIApiKey", ""), SecretStatus::ok);
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_EQ(store.store("openAIApiKey", "a"), SecretStatus::ok);
  ASSERT_EQ(store.store("geminiApiKey", "g"), SecretStatus::ok);
  EXPECT_EQ(store.clear("openAIApiKey"), SecretStatus::ok);
  EXPECT_EQ(store.lookup("openAIApiKey").status, SecretStatus::notFound);
  EXPECT_EQ(store.lookup("geminiApiKey").value, "g");
  EXPECT_EQ(store.store("geminiApiKey", ""), SecretStatus::ok);  // empty value clears
  EXPECT_EQ(store.lookup("geminiApiKey").status, SecretStatus::notFound);
  EXPECT_EQ(nlohmann::json::parse(readFile(path)), nlohmann::json::object());
  EXPECT_EQ(modeOf(path), 0600);
}

// An unreadable file is kept for the user (never deleted or overwritten), the store starts
// empty, and no line of the log shows what the file held.
TEST(FileSecretStore, CorruptFileIsMovedAsideAndNotLogged) {
  const std::string cases[] = {
      R"({"openAIApiKey": "sk-secret-123)",  // cut short
      R"(["sk-secret-123"])",                // not an object
      "\"sk-secret-123\"",
      std::string("\x00\xFFsk-secret-123", 15),
      R"({"openAIApiKey": "sk-secret-123", "a": )" + std::string(100000, '[') +
          std::string(100000, ']') + "}",  // nested too deeply
  };
  for (const std::string& contents : cases) {
    SCOPED_TRACE(contents);
    TempDir dir;
    const std::string path = dir / "secrets.json";
    writeFile(path, contents);
    FileSecretStore store(path);

    ::testing::internal::CaptureStderr();
    const SecretLookup found = store.lookup("openAIApiKey");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(found.status, SecretStatus::notFound);
    EXPECT_EQ(log.find("sk-secret"), std::string::npos) << log;
    EXPECT_NE(log.find("moved it to"), std::string::npos) << log;

    const auto aside = movedAside(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), contents);

    ASSERT_EQ(store.store("openAIApiKey", "sk-new"), SecretStatus::ok);
    EXPECT_EQ(store.lookup("openAIApiKey").value, "sk-new");
    EXPECT_EQ(readFile(aside[0]), contents);
  }
}

// Entries the store does not understand survive writes of other keys and read as absent.
TEST(FileSecretStore, ForeignEntriesAreKept) {
  TempDir dir;
  const std::string path = dir / "secrets.json";
  writeFile(path, R"({"openAIApiKey": 42, "other": {"a": [1]}})");
  FileSecretStore store(path);
  EXPECT_EQ(store.lookup("openAIApiKey").status, SecretStatus::notFound);
  ASSERT_EQ(store.store("claudeApiKey", "c"), SecretStatus::ok);
  const auto document = nlohmann::json::parse(readFile(path));
  EXPECT_EQ(document["openAIApiKey"], 42);
  EXPECT_EQ(document["other"]["a"][0], 1);
  EXPECT_EQ(document["claudeApiKey"], "c");
}

TEST(FileSecretStore, ValueThatIsNotUtf8FailsWithoutChangingTheFile) {
  TempDir dir;
  const std::string path = dir / "secrets.json";
  FileSecretStore store(path);
  ASSERT_EQ(store.store("openAIApiKey", "good"), SecretStatus::ok);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(store.store("claudeApiKey", "bad\xFF\xFEvalue"), SecretStatus::failed);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("value"), std::string::npos) << log;
  EXPECT_EQ(store.lookup("openAIApiKey").value, "good");
  EXPECT_EQ(store.lookup("claudeApiKey").status, SecretStatus::notFound);
}

TEST(FileSecretStore, DefaultPathFollowsXdgConfigHome) {
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string savedConfigValue = savedConfig ? savedConfig : "";

  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(FileSecretStore::defaultPath(), "/cfg/penwhisk/secrets.json");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as XDG says
  EXPECT_EQ(FileSecretStore::defaultPath(), "/home/u/.config/penwhisk/secrets.json");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(FileSecretStore::defaultPath(), "/home/u/.config/penwhisk/secrets.json");

  ::setenv("HOME", savedHome.c_str(), 1);
  if (savedConfig) {
    ::setenv("XDG_CONFIG_HOME", savedConfigValue.c_str(), 1);
  }
}

}  // namespace
}  // namespace penwhisk
