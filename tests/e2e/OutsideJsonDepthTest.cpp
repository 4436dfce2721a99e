// Every reader of JSON that comes from outside refuses a document nested past the depth limit
// (here 100,000 deep) the way it refuses any malformed text, before anything walks it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "HubTestServer.h"
#include "TinyModel.h"
#include "llm/JsonPayload.h"
#include "platform/linux/FileSecretStore.h"
#include "platform/linux/JsonFileUserDefaults.h"
#include "runtime/hub/DownloadRecord.h"
#include "runtime/hub/HubClient.h"
#include "runtime/hub/HubError.h"
#include "runtime/model/LoadError.h"
#include "runtime/model/Model.h"
#include "runtime/tokenizer/Tokenizer.h"
#include "runtime/tokenizer/TokenizerError.h"
#include "settings/Action.h"
#include "settings/SettingsManager.h"

namespace penwhisk {
namespace {

using runtime::testing::TempDir;

const std::string kDeep = std::string(100'000, '[') + std::string(100'000, ']');
const std::string kTooDeep = "nested more than 256 levels deep";

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The text a reader gave for refusing, "" when it refuses without one, nothing when it accepted.
using Refusal = std::optional<std::string>;

template <typename Error>
Refusal refusalOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const Error& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

// A tiny model folder whose file `name` is replaced by `text`.
Refusal loadModelWith(const std::string& name, const std::string& text) {
  TempDir dir;
  runtime::testing::writeTinyModel(dir.path(), runtime::testing::TinySpec{});
  if (name == "model.safetensors") {
    std::ofstream out(dir.path() / name, std::ios::binary);
    for (int i = 0; i < 8; ++i) {
      out.put(static_cast<char>((text.size() >> (8 * i)) & 0xff));
    }
    out << text;
  } else {
    write(dir.path() / name, text);
  }
  return refusalOf<runtime::LoadError>([&] { (void)runtime::loadModel(dir.path()); });
}

Refusal listFrom(bool treeListing, const std::string& body) {
  runtime::testing::HubTestServer server("mlx-community/Tiny-4bit");
  server.setTreeListing(treeListing);
  server.setListing(body);
  TempDir dir;
  const runtime::HubClient client(server.endpoint(), dir.path());
  return refusalOf<runtime::HubError>(
      [&] { (void)client.listFiles("mlx-community/Tiny-4bit", "main"); });
}

TEST(OutsideJson, EveryReaderRefusesNestingPastTheLimit) {
  const std::string member = R"({"a": 1, "b": )" + kDeep + "}";
  const struct {
    const char* reader;
    std::function<Refusal()> read;
    bool saysWhy;  // the refusal names the depth
  } cases[] = {
      {"config.json", [&] { return loadModelWith("config.json", member); }, true},
      {"generation_config.json", [&] { return loadModelWith("generation_config.json", member); },
       true},
      {"weight index", [&] { return loadModelWith("model.safetensors.index.json", member); }, true},
      {"safetensors header", [&] { return loadModelWith("model.safetensors", member); }, true},
      {"tokenizer.json",
       [&] {
         return refusalOf<runtime::TokenizerError>(
             [&] { (void)runtime::Tokenizer::fromJson(member, "{}"); });
       },
       true},
      {"tokenizer_config.json",
       [&] {
         return refusalOf<runtime::TokenizerError>(
             [&] { (void)runtime::Tokenizer::fromJson(R"({"model": {}})", member); });
       },
       true},
      {"hub tree listing", [&] { return listFrom(true, kDeep); }, true},
      {"hub revision listing", [&] { return listFrom(false, member); }, true},
      {"download record",
       [&]() -> Refusal {
         TempDir dir;
         std::filesystem::create_directories(dir.path() / ".penwhisk");
         write(
             dir.path() / ".penwhisk/download.json",
             R"({"files": {}, "complete": {"revision": "main", "files": {}}, "b": )" + kDeep + "}");
         if (runtime::DownloadRecord::read(dir.path()).isComplete(dir.path(), "main")) {
           return std::nullopt;
         }
         return "";
       },
       false},
      {"stored action",
       [&]() -> Refusal {
         std::string action = *encodeAction(SettingsManager::defaultActions()[0]);
         action.insert(1, R"("extra": )" + kDeep + ",");
         if (decodeAction(action) || decodeActions("[" + action + "]")) {
           return std::nullopt;
         }
         return "";
       },
       false},
      {"settings file",
       [&]() -> Refusal {
         TempDir dir;
         write(dir.path() / "settings.json", member);
         testing::internal::CaptureStderr();
         const JsonFileUserDefaults defaults((dir.path() / "settings.json").string());
         const bool read = defaults.object("a").has_value();
         testing::internal::GetCapturedStderr();
         if (read) {
           return std::nullopt;
         }
         return "";
       },
       false},
      {"secrets file",
       [&]() -> Refusal {
         TempDir dir;
         write(dir.path() / "secrets.json", R"({"openAIApiKey": "sk-1", "b": )" + kDeep + "}");
         FileSecretStore store((dir.path() / "secrets.json").string());
         testing::internal::CaptureStderr();
         const SecretLookup found = store.lookup("openAIApiKey");
         testing::internal::GetCapturedStderr();
         if (found.status == SecretStatus::ok) {
           return std::nullopt;
         }
         return "";
       },
       false},
      {"stream payload",
       [&]() -> Refusal {
         const payload::Parsed parsed = payload::read(member);
         if (parsed) {
           return std::nullopt;
         }
         return parsed.error;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    const Refusal refusal = c.read();
    ASSERT_TRUE(refusal) << "accepted";
    if (c.saysWhy) {
      EXPECT_NE(refusal->find(kTooDeep), std::string::npos) << *refusal;
    }
  }
}

}  // namespace
}  // namespace penwhisk
