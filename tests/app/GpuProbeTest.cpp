#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "QtAppSupport.h"
#include "app/GpuInfo.h"

namespace penwhisk {
namespace {

using namespace std::chrono_literals;

// Whatever the helper does, the name comes back once, on the main thread, and only when the
// helper ended well; a hung helper is stopped at the limit.
TEST(GpuProbeTest, TheHelpersFirstLineIsTheNameOnlyWhenItEndsWell) {
  test::qtApp();
  struct Case {
    const char* what;
    QString program;
    QStringList arguments;
    std::optional<std::string> name;
  };
  const QString sh = QStringLiteral("/bin/sh");
  const std::vector<Case> cases{
      {"a name",
       sh,
       {"-c", "echo 'llvmpipe (LLVM 15.0.6, 256 bits)'"},
       "llvmpipe (LLVM 15.0.6, 256 bits)"},
      {"only the first line reaches the log",
       sh,
       {"-c", "echo ' AMD Radeon '; echo forged"},
       "AMD Radeon"},
      {"no context: failure status", sh, {"-c", "echo partial; exit 1"}, std::nullopt},
      {"nothing printed", sh, {"-c", "true"}, std::nullopt},
      {"crashed", sh, {"-c", "kill -SEGV $$"}, std::nullopt},
      {"hung driver", sh, {"-c", "exec sleep 30"}, std::nullopt},
      {"no helper installed", QString(), {}, std::nullopt},
      {"helper cannot start", QStringLiteral("/nonexistent/penwhisk-gpu-probe"), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    int answers = 0;
    std::optional<std::string> name;
    QElapsedTimer timer;
    timer.start();
    probeGpuRendererName(c.program, c.arguments, 300ms, [&](std::optional<std::string> value) {
      ++answers;
      name = std::move(value);
    });
    EXPECT_EQ(answers, 0) << c.what;  // never from inside the call
    ASSERT_TRUE(test::processUntil([&] { return answers > 0; }, 5000)) << c.what;
    EXPECT_EQ(name, c.name) << c.what;
    EXPECT_LT(timer.elapsed(), 3000) << c.what;
    test::processUntil([] { return false; }, 50);
    EXPECT_EQ(answers, 1) << c.what;
  }
}

}  // namespace
}  // namespace penwhisk
