/*
 * Exercises the JSON-file settings store end to end: each test opens a store on a path inside a
 * fresh temporary directory, drives it through set, remove and the typed readers, and then checks
 * the raw file, the directory listing, file modes and captured standard error. The helpers at the
 * top list directory names in sorted order and pick out set-aside copies by their name prefix, so
 * checks never depend on the exact suffix of a copy. Parameterised suites repeat cases for shared
 * versus separate instances, many kinds of unreadable content, and relative versus absolute
 * symlinks. Later tests cover the size bound, non-regular files, unwritable folders and how the
 * default path is chosen from the environment.
 */
#include "platform/linux/JsonFileUserDefaults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "TempDir.h"

namespace penwhisk {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Names are sorted so they can be compared with a fixed expected vector, whatever order the file
// system returns them in.
std::vector<std::string> directoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> corruptFiles(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& name : directoryEntries(directory)) {
    // rfind from position 0 can only match at the start, so this is a prefix test:
    // "settings.json.corrupt-x" is kept and "settings.json.lock" is not.
    if (name.rfind("settings.json.corrupt-", 0) == 0) {
      names.push_back(name);
    }
  }
  return names;
}

std::size_t countLines(const std::string& text) {
  // Counts newline characters, so "a\nb\n" gives 2; the stderr checks use it to require exactly
  // one logged line.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each test gets its own TempDir, so files from one test never reach another; the settings
// directory sits two levels down so the store must create both levels.
class JsonFileUserDefaultsTest : public ::testing::Test {
 protected:
  // The directory does not exist yet: the store creates it.
  std::string directory() const { return m_temp / "config/penwhisk"; }
  // Every store in these tests is opened on this path, so the lock file and set-aside copies
  // appear beside it in directory().
  std::string path() const { return directory() + "/settings.json"; }

  TempDir m_temp;
};

TEST_F(JsonFileUserDefaultsTest, ValuesKeepTheirTypesInMemoryAndOnDisk) {
  // The length 6 is passed explicitly because the bytes include a NUL; built from the literal
  // alone, the string would end at that byte and hold only the first one.
  const std::string binary(
      "\xff\x00\xfe"
      "abc",
      6);
  // Covers each value kind together with its empty or extreme form, so a round trip cannot pass by
  // losing the edge values.
  const std::vector<std::pair<std::string, UserDefaultsValue>> values = {
      {"string", std::string("héllo")},
      {"emptyString", std::string()},
      {"true", true},
      {"false", false},
      {"integer", std::int64_t{42}},
      {"minimum", std::int64_t{INT64_MIN}},
      {"maximum", std::int64_t{INT64_MAX}},
      {"array", std::vector<std::string>{"com.apple.finder", "dev.zed.Zed"}},
      {"emptyArray", std::vector<std::string>{}},
      {"text", UserDefaultsData{R"([{"name":"Fix"}])"}},
      {"binary", UserDefaultsData{binary}},
      {"emptyData", UserDefaultsData{}},
  };
  {
    // The writer is destroyed before the reader is built, so the reader can only get these values
    // from the file.
    JsonFileUserDefaults writer(path());
    for (const auto& [key, value] : values) {
      writer.set(key, value);
      // Each value must be readable from the same instance right after set, before any other
      // instance is involved.
      EXPECT_EQ(writer.object(key), value) << key;
    }
  }
  JsonFileUserDefaults reader(path());
  for (const auto& [key, value] : values) {
    EXPECT_EQ(reader.object(key), value) << key;
  }

  // A key of another type reads as nothing through every other typed reader.
  EXPECT_FALSE(reader.string("true"));
  EXPECT_FALSE(reader.integer("true"));
  EXPECT_FALSE(reader.boolean("integer"));
  EXPECT_FALSE(reader.string("integer"));
  EXPECT_FALSE(reader.data("string"));
  EXPECT_FALSE(reader.string("text"));
  EXPECT_FALSE(reader.stringArray("string"));
  EXPECT_FALSE(reader.data("array"));
  // A missing key reads as an empty optional, just like a key holding another type.
  EXPECT_FALSE(reader.object("absent"));
  EXPECT_EQ(reader.boolean("true"), true);
  // An empty array is kept apart from a missing key: the reader returns an engaged optional that
  // holds an empty vector.
  EXPECT_EQ(reader.stringArray("emptyArray"), std::vector<std::string>{});

  // The file is plain JSON a person can read: the action text shows as text.
  const auto onDisk = nlohmann::json::parse(readFile(path()));
  EXPECT_EQ(onDisk["string"], "héllo");
  EXPECT_EQ(onDisk["true"], true);
  // Integers are stored as JSON integers, not floats, so INT64_MIN and INT64_MAX come back exact.
  EXPECT_TRUE(onDisk["integer"].is_number_integer());
  EXPECT_EQ(onDisk["array"], nlohmann::json({"com.apple.finder", "dev.zed.Zed"}));
  // Data that is valid text is written as an object whose single "$data" member holds the text
  // unchanged.
  EXPECT_EQ(onDisk["text"], nlohmann::json({{"$data", R"([{"name":"Fix"}])"}}));
  // Data that is not valid text is written as an object whose single "$base64" member holds the
  // encoded bytes.
  EXPECT_EQ(onDisk["binary"], nlohmann::json({{"$base64", "/wD+YWJj"}}));
}

TEST_F(JsonFileUserDefaultsTest, OtherValuesReadAsAbsentAndSurviveWritesOfOtherKeys) {
  // Each value here lies outside the store's types: floats (even whole ones), null, mixed or
  // nested arrays, unknown objects, wrapper objects with extra or wrongly typed members, bad
  // base64, and an integer above INT64_MAX.
  const nlohmann::json foreign = {
      {"float", 1.5},
      {"wholeFloat", 3.0},
      {"null", nullptr},
      {"mixedArray", {"a", 1}},
      {"nestedArray", {{"a"}}},
      {"unknownObject", {{"x", 1}}},
      {"dataWithExtraMember", {{"$data", "a"}, {"more", 1}}},
      {"dataNotText", {{"$data", 5}}},
      {"badBase64", {{"$base64", "!!!"}}},
      {"tooLarge", 18446744073709551615ULL},
  };
  // Written before the store opens, so these are the contents it loads.
  writeFile(path(), foreign.dump(1));
  JsonFileUserDefaults defaults(path());
  for (const auto& [key, value] : foreign.items()) {
    // Each foreign key reads as absent, yet the file is not set aside as corrupt, as the final
    // comparison shows.
    EXPECT_FALSE(defaults.object(key)) << key;
  }
  defaults.set("string", std::string("x"));
  defaults.set("float", std::int64_t{7});  // replacing one of them is allowed
  defaults.remove("null");

  auto expected = foreign;
  expected["string"] = "x";
  expected["float"] = 7;
  expected.erase("null");
  // The whole object is compared, so every untouched foreign member must survive the rewrite
  // unchanged and only the three touched keys may differ.
  EXPECT_EQ(nlohmann::json::parse(readFile(path())), expected);
}

TEST_F(JsonFileUserDefaultsTest, RemoveDeletesOneKeyAndWritesNothingForAnAbsentKey) {
  JsonFileUserDefaults defaults(path());
  // Removing a key that is not there writes nothing, so the file is not even created.
  defaults.remove("absent");
  EXPECT_FALSE(std::filesystem::exists(path()));

  defaults.set("a", true);
  defaults.set("b", true);
  defaults.remove("a");
  EXPECT_FALSE(defaults.object("a"));
  // After removing a, the file holds exactly b.
  EXPECT_EQ(nlohmann::json::parse(readFile(path())), nlohmann::json({{"b", true}}));
}

// Three hundred rounds of two writes each, cycling through seven keys with values that grow to 299
// bytes, so the file keeps changing size.
TEST_F(JsonFileUserDefaultsTest, ManyWritesLeaveOnlyTheFileAndItsLockWithPrivateModes) {
  JsonFileUserDefaults defaults(path());
  for (int i = 0; i < 300; ++i) {
    defaults.set("counter", std::int64_t{i});
    defaults.set("key" + std::to_string(i % 7), std::string(static_cast<std::size_t>(i), 'x'));
    // After each write the file on disk must be complete JSON; a partly written file would fail
    // here, and ASSERT stops at the first failure.
    ASSERT_TRUE(nlohmann::json::accept(readFile(path()))) << "after write " << i;
  }
  // A fresh instance reads the last counter value, 299, from disk.
  EXPECT_EQ(JsonFileUserDefaults(path()).integer("counter"), 299);
  // No temporary file outlives a write; only the settings file and its lock file remain.
  EXPECT_EQ(directoryEntries(directory()),
            (std::vector<std::string>{"settings.json", "settings.json.lock"}));

  struct stat info {};
  ASSERT_EQ(::stat(directory().c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits: the directory must be 0700 and the file 0600.
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// Two instances on one path: the reader must see the writer's changes without being reopened.
TEST_F(JsonFileUserDefaultsTest, ReadsSeeChangesMadeByAnotherWriter) {
  JsonFileUserDefaults reader(path());
  JsonFileUserDefaults writer(path());
  EXPECT_FALSE(reader.object("k"));
  writer.set("k", std::string("first"));
  EXPECT_EQ(reader.string("k"), "first");
  writer.set("k", std::string("other"));  // same size: the inode and time tell it apart
  EXPECT_EQ(reader.string("k"), "other");
  // Once the file is deleted from outside, the reader sees no keys again.
  std::filesystem::remove(path());
  EXPECT_FALSE(reader.object("k"));
}

// Writers with their own instances (as separate processes have) and writers sharing one.
class ConcurrentWritersTest : public JsonFileUserDefaultsTest,
                              public ::testing::WithParamInterface<bool> {};

// The parameter chooses whether both threads write through one shared instance (true) or each
// thread opens its own (false).
TEST_P(ConcurrentWritersTest, TwoThreadsLoseNoKey) {
  const bool sharedInstance = GetParam();
  constexpr int kKeysPerWriter = 150;
  JsonFileUserDefaults shared(path());
  const auto writeKeys = [&](const std::string& prefix) {
    std::optional<JsonFileUserDefaults> own;
    if (!sharedInstance) {
      // The thread's own instance is built inside the thread, only when instances are not shared.
      own.emplace(path());
    }
    UserDefaults& defaults = sharedInstance ? static_cast<UserDefaults&>(shared) : *own;
    for (int i = 0; i < kKeysPerWriter; ++i) {
      defaults.set(prefix + std::to_string(i), std::int64_t{i});
      // The result is discarded; the read makes this instance reload while the other thread is
      // writing.
      defaults.object(prefix + "0");  // interleave reads with the other thread's writes
    }
  };
  std::thread first(writeKeys, "a");
  std::thread second(writeKeys, "b");
  first.join();
  second.join();

  // A fresh reader must find all 150 keys of each thread, so neither writer overwrote the other's
  // keys with an older copy of the file.
  JsonFileUserDefaults reader(path());
  for (int i = 0; i < kKeysPerWriter; ++i) {
    EXPECT_EQ(reader.integer("a" + std::to_string(i)), i);
    EXPECT_EQ(reader.integer("b" + std::to_string(i)), i);
  }
}

INSTANTIATE_TEST_SUITE_P(SharedOrOwnInstance, ConcurrentWritersTest, ::testing::Bool());

TEST_F(JsonFileUserDefaultsTest, TwoProcessesLoseNoKey) {
  constexpr int kKeysPerWriter = 150;
  // Written before the fork, so both children start from an existing file and this key must
  // survive their writes.
  JsonFileUserDefaults(path()).set("before", true);
  std::vector<pid_t> children;
  for (const char* prefix : {"a", "b"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, _exit ends the process without running atexit handlers or static destructors
    // of the forked test process.
    if (pid == 0) {
      JsonFileUserDefaults defaults(path());
      for (int i = 0; i < kKeysPerWriter; ++i) {
        defaults.set(prefix + std::to_string(i), std::int64_t{i});
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Each child must exit normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  JsonFileUserDefaults reader(path());
  EXPECT_EQ(reader.boolean("before"), true);
  for (int i = 0; i < kKeysPerWriter; ++i) {
    EXPECT_EQ(reader.integer("a" + std::to_string(i)), i);
    EXPECT_EQ(reader.integer("b" + std::to_string(i)), i);
  }
  // No temporary file outlives the concurrent writes.
  EXPECT_EQ(directoryEntries(directory()),
            (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

// name becomes the test-name suffix; contents are the exact bytes written to the settings file.
struct CorruptCase {
  const char* name;
  std::string contents;
};

class CorruptFileTest : public JsonFileUserDefaultsTest,
                        public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptFileTest, IsMovedAsideWithOneErrorLineAndTheStoreStartsEmpty) {
  const std::string contents = GetParam().contents;
  // The bad contents are in place before the store is constructed, so construction meets them
  // first.
  writeFile(path(), contents);

  ::testing::internal::CaptureStderr();
  std::optional<std::string> value;
  {
    // The store is destroyed inside this scope, so everything it logs is captured before
    // GetCapturedStderr.
    JsonFileUserDefaults defaults(path());
    value = defaults.string("selectedProviderType");
    defaults.set("hasLaunchedBefore", true);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(value);
  // One line only, which must contain " error " and the settings path.
  EXPECT_EQ(countLines(log), 1U) << log;
  EXPECT_NE(log.find(" error "), std::string::npos) << log;
  EXPECT_NE(log.find(path()), std::string::npos) << log;

  const auto aside = corruptFiles(directory());
  ASSERT_EQ(aside.size(), 1U);
  // The set-aside copy must hold exactly the bytes that were written, with nothing rewritten or
  // truncated.
  EXPECT_EQ(readFile(directory() + "/" + aside[0]), contents);  // byte for byte
  // The log line names the copy, so the person can find it.
  EXPECT_NE(log.find(aside[0]), std::string::npos) << log;
  // The new file holds only the key set after opening: the store started empty instead of keeping
  // any of the bad contents.
  EXPECT_EQ(nlohmann::json::parse(readFile(path())), nlohmann::json({{"hasLaunchedBefore", true}}));
}

// Cases range from truncated and empty text, through a valid JSON top level that is not an object,
// trailing garbage, invalid UTF-8 and raw bytes, to an array nested 100000 levels deep inside an
// object.
INSTANTIATE_TEST_SUITE_P(
    Contents, CorruptFileTest,
    ::testing::Values(CorruptCase{"truncated", R"({"selectedProviderType": "claude", "appBlack)"},
                      CorruptCase{"empty", ""}, CorruptCase{"array", R"(["selectedProviderType"])"},
                      CorruptCase{"string", R"("settings")"}, CorruptCase{"null", "null"},
                      CorruptCase{"trailingGarbage", R"({"a": 1} x)"},
                      CorruptCase{"invalidUtf8", "{\"selectedProviderType\": \"\xff\xfe\"}"},
                      CorruptCase{"binary", std::string("\0\x01\x02{", 4)},
                      CorruptCase{"nestedTooDeeply", "{\"a\":" + std::string(100000, '[') +
                                                         std::string(100000, ']') + "}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JsonFileUserDefaultsTest, TheKeptCopyOfACorruptFileIsNamedForThePerson) {
  // With no file there is nothing set aside, so setAsideCopy returns an empty optional.
  EXPECT_FALSE(JsonFileUserDefaults(path()).setAsideCopy());
  writeFile(path(), "{oops");
  ::testing::internal::CaptureStderr();
  JsonFileUserDefaults defaults(path());
  ::testing::internal::GetCapturedStderr();
  const auto aside = corruptFiles(directory());
  ASSERT_EQ(aside.size(), 1U);
  // setAsideCopy returns the full path of the copy made while opening.
  EXPECT_EQ(defaults.setAsideCopy(), directory() + "/" + aside[0]);
}

// A settings file kept in a dotfiles repository and linked into place.
class LinkedSettingsFileTest : public JsonFileUserDefaultsTest,
                               public ::testing::WithParamInterface<bool> {
 protected:
  // The target lives in a sibling dotfiles tree, outside the directory holding the link.
  std::string target() const { return m_temp / "dotfiles/penwhisk/settings.json"; }
  // With the parameter true the link holds a relative path, here
  // "../../dotfiles/penwhisk/settings.json" from config/penwhisk; otherwise it holds the absolute
  // target.
  void link() {
    std::filesystem::create_directories(directory());
    const bool relative = GetParam();
    std::filesystem::create_symlink(
        relative ? std::filesystem::relative(target(), directory()).string() : target(), path());
  }
  bool isLink() const { return std::filesystem::is_symlink(path()); }
};

TEST_P(LinkedSettingsFileTest, WritesGoThroughTheLinkWhichStays) {
  writeFile(target(), R"({"kept": "yes"})");
  link();
  {
    JsonFileUserDefaults defaults(path());
    EXPECT_EQ(defaults.string("kept"), "yes");
    defaults.set("a", true);
    defaults.remove("kept");
  }
  // The link is still a symlink afterwards, not a regular file written over it.
  EXPECT_TRUE(isLink());
  EXPECT_EQ(nlohmann::json::parse(readFile(target())), nlohmann::json({{"a", true}}));
  EXPECT_EQ(directoryEntries(directory()),
            (std::vector<std::string>{"settings.json", "settings.json.lock"}));
  // The target's directory keeps only the settings file; the lock file stays beside the link.
  EXPECT_EQ(directoryEntries(m_temp / "dotfiles/penwhisk"),
            (std::vector<std::string>{"settings.json"}))
      << "the temporary file is made beside the target";
  // A fresh instance reads the saved value back through the link.
  EXPECT_EQ(JsonFileUserDefaults(path()).boolean("a"), true);
}

TEST_P(LinkedSettingsFileTest, ACorruptTargetIsMovedAsideWhereItLiesAndTheLinkStays) {
  writeFile(target(), "{oops");
  link();
  ::testing::internal::CaptureStderr();
  {
    JsonFileUserDefaults defaults(path());
    defaults.set("a", true);
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(isLink());
  EXPECT_EQ(nlohmann::json::parse(readFile(target())), nlohmann::json({{"a", true}}));
  // The copy is set aside in the target's directory, not in the directory holding the link.
  EXPECT_EQ(corruptFiles(m_temp / "dotfiles/penwhisk").size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedSettingsFileTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "relative" : "absolute"; });

// The file is replaced by rename behind the open store's back, as another program could do.
TEST_F(JsonFileUserDefaultsTest, FileCorruptedWhileRunningIsMovedAsideOnTheNextRead) {
  JsonFileUserDefaults defaults(path());
  defaults.set("a", true);
  writeFile(directory() + "/replacement", "{oops");
  std::filesystem::rename(directory() + "/replacement", path());

  ::testing::internal::CaptureStderr();
  // The first read notices the bad file and sets it aside; the second finds no file, so only one
  // line is logged.
  EXPECT_FALSE(defaults.object("a"));
  EXPECT_FALSE(defaults.object("a"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(log), 1U) << log;
  EXPECT_EQ(corruptFiles(directory()).size(), 1U);
  // The bad file is moved away and the reads do not create a new one.
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(JsonFileUserDefaultsTest, ASecondCorruptFileNeverReplacesTheFirst) {
  // Two separate opens meet two different corrupt files, so the second copy needs a name of its
  // own.
  for (const char* contents : {"{first", "{second"}) {
    writeFile(path(), contents);
    ::testing::internal::CaptureStderr();
    JsonFileUserDefaults defaults(path());
    ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> kept;
  for (const auto& name : corruptFiles(directory())) {
    kept.push_back(readFile(directory() + "/" + name));
  }
  // Sorted because the copy names say nothing about which content each holds.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"{first", "{second"}));
}

TEST_F(JsonFileUserDefaultsTest, WhatIsNotARegularFileIsNeitherWaitedForNorReplaced) {
  struct Case {
    const char* kind;
    std::function<bool(const std::string&)> make;
  };
  // A named pipe would block a plain open for reading until a writer appears; a folder cannot be
  // read as a file.
  const Case cases[] = {
      {"a named pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"a folder", [](const std::string& p) { return std::filesystem::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Each case starts from a fresh directory holding only the special entry.
    std::filesystem::remove_all(directory());
    std::filesystem::create_directories(directory());
    ASSERT_TRUE(c.make(path()));
    struct stat before {};
    // lstat records the entry's type without following it, to compare after the store has run.
    ASSERT_EQ(::lstat(path().c_str(), &before), 0);

    ::testing::internal::CaptureStderr();
    // Runs on another thread so that an open that blocks shows up as a timeout instead of hanging
    // the test.
    auto opened = std::async(std::launch::async, [&] {
      JsonFileUserDefaults defaults(path());
      defaults.set("hasLaunchedBefore", true);
      return std::tuple(defaults.string("selectedProviderType"),
                        defaults.boolean("hasLaunchedBefore"), defaults.unsavedReason());
    });
    // Twenty seconds stands for "never returned"; an open that does not wait finishes long before.
    if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Hands the waiting reader a writer so that the test can end.
      ::close(::open(path().c_str(), O_WRONLY | O_NONBLOCK));
      opened.wait();
      ::testing::internal::GetCapturedStderr();
      FAIL() << "opening the settings waited";
    }
    const auto [provider, launched, unsaved] = opened.get();
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(provider);
    EXPECT_EQ(launched, true) << "a change holds for the run";
    ASSERT_TRUE(unsaved);
    EXPECT_NE(unsaved->find(path()), std::string::npos) << *unsaved;
    // The reason names the kind of entry, as "it is a named pipe" or "it is a folder".
    EXPECT_NE(unsaved->find(std::string("it is ") + c.kind), std::string::npos) << *unsaved;
    EXPECT_EQ(countLines(log), 1U) << log;
    struct stat after {};
    ASSERT_EQ(::lstat(path().c_str(), &after), 0);
    // The entry keeps its file type, so it was neither replaced nor moved.
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "left where it is";
    // A special entry is not set aside as a corrupt copy.
    EXPECT_TRUE(corruptFiles(directory()).empty());
  }
}

TEST_F(JsonFileUserDefaultsTest, AFileLargerThanTheBoundIsMovedAsideUnread) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"a gigabyte with no content (sparse)",
       [](const std::string& p) { std::filesystem::resize_file(p, 1ULL << 30); }},
      {"valid JSON just over the bound",
       [](const std::string& p) {
         // A 34-byte valid object followed by kMaxFileBytes spaces is still valid JSON, but 34
         // bytes over the bound.
         writeFile(p, R"({"selectedProviderType": "claude"})" +
                          std::string(JsonFileUserDefaults::kMaxFileBytes, ' '));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(directory());
    // Creates the file so that resize_file has one to extend.
    writeFile(path(), "");
    c.make(path());
    const auto size = std::filesystem::file_size(path());

    ::testing::internal::CaptureStderr();
    JsonFileUserDefaults defaults(path());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(defaults.string("selectedProviderType"));
    // The log states the bound, so the expected text is the bound written in MiB.
    EXPECT_NE(log.find("larger than 4 MiB"), std::string::npos) << log;
    const auto aside = corruptFiles(directory());
    ASSERT_EQ(aside.size(), 1U);
    // The copy has the original size, so the file was moved whole without being read.
    EXPECT_EQ(std::filesystem::file_size(directory() + "/" + aside[0]), size);
    // setAsideCopy points at the copy made for the oversized file.
    EXPECT_EQ(defaults.setAsideCopy(), directory() + "/" + aside[0]);
    defaults.set("hasLaunchedBefore", true);
    // After the oversized file is set aside, writes are saved again, so no unsaved reason is
    // reported.
    EXPECT_FALSE(defaults.unsavedReason());
    EXPECT_EQ(nlohmann::json::parse(readFile(path())),
              nlohmann::json({{"hasLaunchedBefore", true}}));
  }
}

TEST_F(JsonFileUserDefaultsTest, SettingsThatWouldOutgrowTheBoundAreNotWritten) {
  JsonFileUserDefaults defaults(path());
  defaults.set("hasLaunchedBefore", true);
  const std::string written = readFile(path());

  ::testing::internal::CaptureStderr();
  // This value alone is as long as the bound, so any file holding it would be larger than the
  // bound.
  const std::string huge(JsonFileUserDefaults::kMaxFileBytes, 'x');
  defaults.set("customOpenAIModel", huge);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(readFile(path()), written) << "the next start would set it all aside";
  // The value stays readable in memory for the rest of the run although it was not saved.
  EXPECT_EQ(defaults.string("customOpenAIModel"), huge) << "it holds for the run";
  ASSERT_TRUE(defaults.unsavedReason());
  EXPECT_NE(defaults.unsavedReason()->find("more than 4 MiB"), std::string::npos);
  // The refused write is logged once.
  EXPECT_EQ(countLines(log), 1U) << log;

  // A write that fits again is saved, and nothing is said any more.
  defaults.remove("customOpenAIModel");
  EXPECT_FALSE(defaults.unsavedReason());
  EXPECT_EQ(nlohmann::json::parse(readFile(path())), nlohmann::json({{"hasLaunchedBefore", true}}));
}

/// The folder cannot take new files while this lasts, also for root (immutable where root runs
/// the tests, read and search only for anyone else).
class ReadOnlyFolder final {
 public:
  // Root ignores permission bits, so for root the folder gets the immutable attribute instead of
  // mode 0500; m_done records whether that worked, so the destructor undoes only what was done.
  explicit ReadOnlyFolder(std::string folder) : m_folder(std::move(folder)) {
    m_done = ::geteuid() == 0 ? setImmutable(true) : ::chmod(m_folder.c_str(), 0500) == 0;
  }
  // Restores mode 0700 or clears the attribute, so the temporary directory can be removed
  // afterwards.
  ~ReadOnlyFolder() {
    if (m_done) {
      ::geteuid() == 0 ? setImmutable(false) : ::chmod(m_folder.c_str(), 0700) == 0;
    }
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool done() const { return m_done; }

 private:
  // Reads the folder's attribute flags, changes only the immutable bit and writes them back;
  // returns false if the open or either ioctl fails, and closes the descriptor in every case.
  bool setImmutable(bool on) const {
    const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) {
      ::close(fd);
    }
    return ok;
  }

  std::string m_folder;
  bool m_done = false;
};

TEST_F(JsonFileUserDefaultsTest, AFolderThatTakesNoWritesKeepsChangesForTheRunAndSaysWhy) {
  JsonFileUserDefaults defaults(path());
  defaults.set("hasLaunchedBefore", true);
  const std::string written = readFile(path());
  {
    const ReadOnlyFolder readOnly(directory());
    // Skipped when neither way worked, since the test then cannot stop the folder taking new
    // files.
    if (!readOnly.done()) {
      GTEST_SKIP() << "this file system cannot make a folder read-only for root";
    }
    ::testing::internal::CaptureStderr();
    // The write cannot create its new file in the folder, so it is kept only in memory.
    defaults.set("selectedProviderType", std::string("claude"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(defaults.string("selectedProviderType"), "claude");
    ASSERT_TRUE(defaults.unsavedReason());
    // The reason names the settings path followed by " cannot be written".
    EXPECT_NE(defaults.unsavedReason()->find(path() + " cannot be written"), std::string::npos)
        << *defaults.unsavedReason();
    EXPECT_EQ(countLines(log), 1U) << log;
  }
  // With the folder writable again, the file still holds what was saved before it became
  // read-only.
  EXPECT_EQ(readFile(path()), written);
}

class ScopedEnv final {
 public:
  // Saves any previous value, then sets the variable, or unsets it when value is null; the
  // destructor restores the saved value or unsets the variable. The name pointer is kept as it is,
  // so it must outlive the object.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
      m_old = old;
    }
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(JsonFileUserDefaultsPathTest, FollowsXdgConfigHomeAndFallsBackToDotConfig) {
  const ScopedEnv home("HOME", "/home/someone");
  {
    const ScopedEnv config("XDG_CONFIG_HOME", "/custom/config");
    // An absolute XDG_CONFIG_HOME is used as the configuration root.
    EXPECT_EQ(JsonFileUserDefaults::defaultPath(), "/custom/config/penwhisk/settings.json");
  }
  // Unset, empty and relative values are all ignored, and the path falls back to HOME followed by
  // .config.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    const ScopedEnv config("XDG_CONFIG_HOME", unusable);
    EXPECT_EQ(JsonFileUserDefaults::defaultPath(), "/home/someone/.config/penwhisk/settings.json");
  }
}

}  // namespace
}  // namespace penwhisk
