#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "base/Logger.h"

namespace penwhisk {
namespace {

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
  EXPECT_NE(capture.lines[3].find(" error penwhisk.main : [Penwhisk] "), std::string::npos);
}

TEST(LoggerTest, ConcurrentCallersWriteWholeLines) {
  CapturingLogger capture;
  std::vector<std::thread> threads;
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
