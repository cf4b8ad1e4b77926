// The crash reporter's "miniDump" line reaches the console through the log's echo.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/CrashHandler.h"
#include "engine/core/Log.h"
#include "tests/support/child_run.h"
#include "tests/support/file_read.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using tln_test::ReadFile;
using tln_test::RunInChild;
using tln_test::SplitLines;

// "miniDump" says once, in the log and on the console, that no minidump is written here,
// whether the log echoes its lines to the console or not. Each case runs in a child, which
// may set up the kernel's console for itself.
TEST(CrashMiniDump, SaysSoInTheLogAndOnTheConsole) {
  const std::string line = "miniDump: this platform writes no minidump; the text report and its archive are kept";
  for (const bool echo : {true, false}) {
    SCOPED_TRACE(echo ? "the log echoes to the console" : "the log does not echo");
    const tln_test::TempFolder temp("tln_crash_");
    const fs::path dir = temp.path();
    ASSERT_FALSE(dir.empty());
    const int status = RunInChild(dir, [echo] {
      tln::Log* log = new tln::Log();
      if (!log->Start("probe_run.log", true)) _exit(2);
      g_Kernel->m_Log = log;
      tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
      cfg.u_logToConsole.SetFromText(echo ? "1" : "0", true);
      auto* console = dynamic_cast<tln::ConsoleImp*>(cfg.GetConsole());
      if (!console || console->Init(1024, 768) <= 0) _exit(4);
      if (tln::WriteMiniDumpFile("game.dmp", nullptr) != 0) _exit(5);
      std::FILE* out = std::fopen("console.txt", "w");
      if (!out) _exit(6);
      for (int64_t n = std::max<int64_t>(0, console->GetLastLine() - 10); n <= console->GetLastLine(); ++n) {
        std::fprintf(out, "%s\n", console->GetLine(n).c_str());
      }
      std::fclose(out);
      _exit(0);
    }, 20);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_FALSE(fs::exists(dir / "game.dmp"));
    const auto count = [&](const std::string& text) {
      size_t n = 0;
      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
      return n;
    };
    const std::string log = ReadFile(dir / "probe_run.log");
    EXPECT_EQ(count(log), 1u) << log;
    const std::vector<std::string> logLines = SplitLines(log);
    const auto said = std::find_if(logLines.begin(), logLines.end(),
                                   [&](const std::string& l) { return l.find(line) != std::string::npos; });
    ASSERT_NE(said, logLines.end());
    EXPECT_EQ(said->rfind("W ", 0), 0u) << *said;  // a warning
    // The console wraps its lines between words: join them again.
    std::string console;
    for (const std::string& l : SplitLines(ReadFile(dir / "console.txt"))) {
      const size_t end = l.find_last_not_of(' ');
      if (end != std::string::npos) console += l.substr(0, end + 1) + " ";
    }
    EXPECT_EQ(count(console), 1u) << console;
  }
}

}  // namespace
