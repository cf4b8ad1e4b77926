#pragma once
// The log tests' fixture: a started log on a file of its own, with the local time fixed (the
// console's echo tests use it too).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/stringtln.h"
#include "engine/core/Log.h"
#include "platform/base/Clock.h"
#include "tests/support/file_read.h"
#include "tests/support/temp_folder.h"

namespace tln_test {

// 16:08:37 on Wednesday 17 December 2003.
inline void FixedLocalTime(std::tm* out) {
  *out = std::tm{};
  out->tm_sec = 37;
  out->tm_min = 8;
  out->tm_hour = 16;
  out->tm_mday = 17;
  out->tm_mon = 11;
  out->tm_year = 103;
  out->tm_wday = 3;
}

inline const std::string kDate = "17/12 16:08:37 ";

// A started log on a file of its own, with the clock fixed.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldTime = tln::SetLocalTimeSource(&FixedLocalTime);
    m_path = std::string("log_test_") + tln_test::CaseName() + "_" +
             std::to_string(getpid()) + ".log";
    ASSERT_TRUE(m_log.Start(m_path.c_str(), true));
  }
  void TearDown() override {
    m_log.Stop();
    std::remove(m_path.c_str());
    tln::SetLocalTimeSource(m_oldTime);
  }

  // The lines after the opening banner.
  std::vector<std::string> Body() {
    std::vector<std::string> lines = SplitLines(ReadFile(m_path));
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  void WriteFrom(const char* file, unsigned line, const char* text, unsigned kind) {
    m_log.sourceLine() = line;
    m_log.SetSourceFile(file);
    m_log.Write(CStr(text), kind);
  }

  tln::Log m_log;
  std::string m_path;
  tln::LocalTimeFn m_oldTime = nullptr;
};

}  // namespace tln_test
