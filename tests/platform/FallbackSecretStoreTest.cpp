#include "platform/linux/FallbackSecretStore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TempDir.h"
#include "platform/fake/FakeSecretStore.h"
#include "platform/linux/FileSecretStore.h"

namespace penwhisk {
namespace {

using testing::TempDir;

struct Stores {
  TempDir dir;
  FakeSecretStore* keyring = nullptr;  // owned by `store`
  FileSecretStore* file = nullptr;     // owned by `store`
  std::unique_ptr<FallbackSecretStore> store;

  Stores() {
    auto keyringOwned = std::make_unique<FakeSecretStore>();
    auto fileOwned = std::make_unique<FileSecretStore>(dir / "penwhisk/secrets.json");
    keyring = keyringOwned.get();
    file = fileOwned.get();
    store = std::make_unique<FallbackSecretStore>(std::move(keyringOwned), std::move(fileOwned));
  }
};

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(FallbackSecretStore, WithoutServiceUsesTheFileAndWarnsOnce) {
  Stores s;
  s.keyring->status = SecretStatus::unavailable;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(s.store->store("openAIApiKey", "sk-secret-1"), SecretStatus::ok);
  EXPECT_EQ(s.store->store("claudeApiKey", "sk-secret-2"), SecretStatus::ok);
  EXPECT_EQ(s.store->lookup("openAIApiKey").value, "sk-secret-1");
  EXPECT_EQ(s.store->clear("claudeApiKey"), SecretStatus::ok);
  EXPECT_EQ(s.store->lookup("claudeApiKey").status, SecretStatus::notFound);
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(countOf(log, "\n"), 1u) << log;
  EXPECT_EQ(countOf(log, "No Secret Service answered"), 1u) << log;
  EXPECT_EQ(log.find("sk-secret"), std::string::npos) << log;
  EXPECT_EQ(s.file->lookup("openAIApiKey").value, "sk-secret-1");
}

// A keyring that is there but cannot be used right now is reported; the key is not written in
// clear text instead.
TEST(FallbackSecretStore, LockedSlowOrFailingKeyringIsReportedNotBypassed) {
  for (const SecretStatus status :
       {SecretStatus::locked, SecretStatus::timedOut, SecretStatus::failed}) {
    SCOPED_TRACE(static_cast<int>(status));
    Stores s;
    s.keyring->status = status;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(s.store->store("openAIApiKey", "sk-secret"), status);
    EXPECT_EQ(s.store->lookup("openAIApiKey").status, status);
    EXPECT_EQ(s.store->clear("openAIApiKey"), status);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(s.file->filePath()));
  }
}

// A key saved to the file while no service answered is still found once one does; storing it
// in the keyring then removes the clear-text copy.
TEST(FallbackSecretStore, KeyFromTheFileSurvivesTheServiceComingBack) {
  Stores s;
  ASSERT_EQ(s.file->store("openAIApiKey", "sk-file"), SecretStatus::ok);
  ASSERT_EQ(s.file->store("geminiApiKey", "g-file"), SecretStatus::ok);

  EXPECT_EQ(s.store->lookup("openAIApiKey").value, "sk-file");
  EXPECT_EQ(s.store->store("openAIApiKey", "sk-keyring"), SecretStatus::ok);
  EXPECT_EQ(s.keyring->secrets["openAIApiKey"], "sk-keyring");
  EXPECT_EQ(s.file->lookup("openAIApiKey").status, SecretStatus::notFound);
  EXPECT_EQ(s.store->lookup("openAIApiKey").value, "sk-keyring");

  // Clearing clears both places, so an old copy cannot come back.
  s.keyring->secrets["geminiApiKey"] = "g-keyring";
  EXPECT_EQ(s.store->clear("geminiApiKey"), SecretStatus::ok);
  EXPECT_EQ(s.store->lookup("geminiApiKey").status, SecretStatus::notFound);
}

}  // namespace
}  // namespace penwhisk
