// The machine facts of the start-up log: the kernel release read as a version, the running
// program's own path and the processor's vendor and MMX bit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/win/SystemInfo.h"

namespace tln::win {
namespace {

TEST(SystemInfo, ReleaseTextGivesTheFirstThreeNumbers) {
  struct Case {
    const char* release;
    int major, minor, build;
  } cases[] = {
      {"6.1.0-13-amd64", 6, 1, 0},
      {"5.10", 5, 10, 0},
      {"6.18.44", 6, 18, 44},
      {"4.19.260.7", 4, 19, 260},
      {"", 0, 0, 0},
      {"generic", 0, 0, 0},
      {"99999999999999999999.1.2", INT_MAX, 1, 2},
      {nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release ? c.release : "(null)");
    const OsVersion v = ParseOsRelease(c.release);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.build, c.build);
  }
}

TEST(SystemInfo, ProcessAndProcessorFacts) {
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(GetWorkingDirectory(), cwd);
  const std::string exe = GetExecutablePath();
  EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "tln_win_tests");
#if defined(__x86_64__)
  // Every x86-64 processor has MMX and a 12-character vendor text.
  EXPECT_TRUE(CpuHasMmx());
  EXPECT_EQ(GetCpuVendor().size(), 12u);
#endif
}

}  // namespace
}  // namespace tln::win
