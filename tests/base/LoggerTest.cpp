/*
 * Tests Logger through a sink that keeps every line it is handed. Trace and debug messages are
 * dropped. Each message is one line in a fixed format of time, level, category and "[Penwhisk]"
 * prefix. Controls and invalid bytes in a message are written escaped, and lines stay whole under
 * concurrent callers.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "base/Logger.h"

namespace penwhisk {
namespace {

// Each call to the sink becomes one entry, so the entry count equals the number of lines written.
struct CapturingLogger {
  std::vector<std::string> lines;
  Logger logger{"penwhisk.main", [this](std::string_view line) { lines.emplace_back(line); }};
};

TEST(LoggerTest, DropsMessagesBelowInfo) {
  CapturingLogger capture;
  capture.logger.trace("t");
  capture.logger.debug("d");
  EXPECT_TRUE(capture.lines.empty());
}

TEST(LoggerTest, WritesOneLineInTheFixedFormat) {
  // Timestamp with a numeric zone offset, level word, category, " : [Penwhisk] ", message and a
  // final newline.
  const std::regex format(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} (info|notice|warning|error|critical) )"
      R"(penwhisk\.main : \[Penwhisk\] hello world\n)");
  CapturingLogger capture;
  capture.logger.info("hello world");
  capture.logger.notice("hello world");
  capture.logger.warning("hello world");
  capture.logger.error("hello world");
  capture.logger.critical("hello world");
  ASSERT_EQ(capture.lines.size(), 5u);
  for (const std::string& line : capture.lines) {
    EXPECT_TRUE(std::regex_match(line, format)) << line;
  }
  // Entry 3 comes from the error call, which confirms that lines follow call order with the right
  // level word.
  EXPECT_NE(capture.lines[3].find(" error penwhisk.main : [Penwhisk] "), std::string::npos);
}

// Text from outside (an answer, a server's message) is logged as it reads: a line break cannot
// forge a line of its own, and nothing reaches the terminal as a control.
TEST(LoggerTest, EachMessageIsOneLineWithItsControlsEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text, Gr\u00FC\u00DFe \u2713", "plain text, Gr\u00FC\u00DFe \u2713"},
      {"forged\n2024-01-01T00:00:00+0000 error penwhisk.main : [Penwhisk] fake",
       "forged\\n2024-01-01T00:00:00+0000 error penwhisk.main : [Penwhisk] fake"},
      {"cr\r tab\t", "cr\\r tab\\t"},
      {"\x1b[2J\x1b[31mred\x07\b", "\\x1b[2J\\x1b[31mred\\x07\\x08"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"evil\u202Eexe.txt\u2066\u200F", "evil\\u202eexe.txt\\u2066\\u200f"},
      {"next\u0085line\u2028sep", "next\\u0085line\\u2028sep"},
      {"bad \xFF\xC3 bytes", "bad \\xff\\xc3 bytes"},
  };
  for (const auto& [message, written] : cases) {
    CapturingLogger capture;
    capture.logger.info(message);
    ASSERT_EQ(capture.lines.size(), 1u);
    const std::string& line = capture.lines[0];
    // The only newline is the terminator, so no escaped break can start a line of its own.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_TRUE(line.ends_with("] " + written + "\n")) << line;
  }
}

TEST(LoggerTest, ConcurrentCallersWriteWholeLines) {
  CapturingLogger capture;
  std::vector<std::thread> threads;
  // The sink appends without a lock of its own, so the count of 1600 (8 × 200) holds only if calls
  // to it never overlap.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&capture, t] {
      for (int i = 0; i < 200; ++i) {
        capture.logger.info("thread " + std::to_string(t) + " message " + std::to_string(i));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  ASSERT_EQ(capture.lines.size(), 1600u);
  for (const std::string& line : capture.lines) {
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  }
}

}  // namespace
}  // namespace penwhisk
