/*
 * Tests repository-id and server file-name validation, glob matching and percent encoding, then
 * how the hub endpoint and the documents folder follow the environment. The HubEnvironment fixture
 * records four environment variables before touching them, points HOME and XDG_CONFIG_HOME into a
 * fresh temporary directory and unsets the others, so each test starts from known defaults.
 * TearDown puts every recorded variable back, or unsets it if it was unset before.
 */
#include "runtime/hub/HubPaths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "TinyModel.h"
#include "runtime/hub/HubClient.h"

namespace penwhisk::runtime::testing {
namespace {

TEST(HubPaths, RepositoryIds) {
  for (const char* id : {"mlx-community/Llama-3.2-1B-Instruct-4bit",
                         "mlx-community/Qwen2.5-7B-Instruct-4bit", "gpt2", "a_b/c.d-e"}) {
    EXPECT_TRUE(isValidRepoId(id)) << id;
  }
  // Repository ids with a trailing or leading slash, more than one slash, a dot-dot anywhere (even
  // inside "a/b..c"), a space, an encoded slash, a backslash or a query mark are refused.
  for (const char* id : {"", "/", "a/", "/a", "a/b/c", "..", "a/..", "../a", "a/b..c", "a b/c",
                         "a/b%2F..", "a\\b", "a/b?x"}) {
    EXPECT_FALSE(isValidRepoId(id)) << id;
  }
}

TEST(HubPaths, FileNamesFromTheServer) {
  for (const char* path :
       {"config.json", "sub/dir/model.safetensors", ".gitattributes", "a..b.json"}) {
    EXPECT_TRUE(isSafeRepoFilePath(path)) << path;
  }
  for (const char* path : {"", "/abs.json", "../x.json", "a/../x.json", "a/./x.json", "a//b", "a/",
                           "..", "a\\b.json", "tab\tname"}) {
    EXPECT_FALSE(isSafeRepoFilePath(path)) << path;
  }
  // The explicit length 10 keeps the embedded NUL inside the view; built from a plain C string the
  // name would end at "nul".
  EXPECT_FALSE(isSafeRepoFilePath(std::string_view("nul\0x.json", 10)));
}

TEST(HubPaths, GlobsAndUrlEncoding) {
  EXPECT_TRUE(matchesGlob("*.json", "config.json"));
  EXPECT_TRUE(matchesGlob("*.safetensors", "model-00001-of-00002.safetensors"));
  EXPECT_FALSE(matchesGlob("*.json", "model.safetensors"));
  // The pattern must cover the whole name, so a trailing ".part" stops a match.
  EXPECT_FALSE(matchesGlob("*.json", "config.json.part"));
  // With false the slash is encoded as %2F; with true, as on the next line, slashes are kept and
  // only other reserved characters are encoded.
  EXPECT_EQ(percentEncode("refs/pr/1", false), "refs%2Fpr%2F1");
  EXPECT_EQ(percentEncode("a b/c?.json", true), "a%20b/c%3F.json");
}

class HubEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HF_ENDPOINT", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // nullopt marks a variable that was unset, so TearDown unsets it instead of setting it to an
      // empty string.
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::unsetenv("HF_ENDPOINT");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::setenv("HOME", temp.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  TempDir temp;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(HubEnvironment, EndpointIsThePublicServiceUnlessOverridden) {
  EXPECT_EQ(HubClient().endpoint(), "https://huggingface.co");
  ::setenv("HF_ENDPOINT", "http://127.0.0.1:8080/", 1);
  // The trailing slash of the override is dropped from the endpoint.
  EXPECT_EQ(HubClient().endpoint(), "http://127.0.0.1:8080");
}

TEST_F(HubEnvironment, DownloadsGoUnderTheDocumentsFolder) {
  // With no user-dirs.dirs file and XDG_DOCUMENTS_DIR unset, the folder falls back to
  // $HOME/Documents.
  EXPECT_EQ(documentsDirectory(), temp.path() / "Documents");
  EXPECT_EQ(HubClient().localRepoDir("mlx-community/X"),
            temp.path() / "Documents/huggingface/models/mlx-community/X");

  std::filesystem::create_directories(temp.path() / "config");
  std::ofstream(temp.path() / "config/user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  // The file under XDG_CONFIG_HOME is read: the comment line and other keys are skipped and $HOME
  // is expanded.
  EXPECT_EQ(documentsDirectory(), temp.path() / "Dokumente");

  ::setenv("XDG_DOCUMENTS_DIR", "/srv/docs", 1);
  // The environment variable wins over the file.
  EXPECT_EQ(documentsDirectory(), std::filesystem::path("/srv/docs"));
}

// A folder under $HOME is taken only while it stays inside $HOME.
TEST_F(HubEnvironment, DocumentsFolderUnderHomeStaysInsideIt) {
  std::filesystem::create_directories(temp.path() / "config");
  const std::pair<const char*, std::filesystem::path> cases[] = {
      {"$HOME/../..", temp.path() / "Documents"},
      {"$HOME/Docs/../../outside", temp.path() / "Documents"},
      {"$HOME/Docs/../Papers", temp.path() / "Papers"},
      {"$HOME/", temp.path()},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    // Each case rewrites the file from scratch, so earlier cases leave nothing behind.
    std::ofstream(temp.path() / "config/user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"" << value << "\"\n";
    EXPECT_EQ(documentsDirectory(), expected);
  }
}

}  // namespace
}  // namespace penwhisk::runtime::testing
