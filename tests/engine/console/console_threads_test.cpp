/*
 * Checks the console under concurrent writers by arithmetic on line numbers: it notes where the
 * console ends, lets four threads add lines, joins them, and then parses the new range line by
 * line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "tests/engine/console/console_fixture.h"

namespace {

// Two threads log (the log echoes to the engine's console under its own lock) while two
// print straight to the console: every line arrives whole and in its thread's order.
TEST(ConsoleThreads, LoggingAndPrintingAtOnceKeepLinesWhole) {
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  ASSERT_TRUE(cfg.LogToConsole());
  auto* console = static_cast<tln::ConsoleImp*>(cfg.GetConsole());
  ASSERT_NE(console, nullptr);
  console->Init(1024, 768);
  // The kernel's console may already hold lines, so the check starts one past the last of them.
  const int64_t first = console->GetLastLine() + 1;

  const std::string path = "console_threads_" + std::to_string(getpid()) + ".log";
  tln::Log log;
  ASSERT_TRUE(log.Start(path.c_str(), true));

  constexpr int kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        char text[64];
        if (t < 2) {
          // The log text carries no newline and the direct print does; both must still become one
          // console line, or the count below is off.
          std::snprintf(text, sizeof text, "log %d %03d with some words after it", t, i);
          log.Write(CStr(text), 18);
        } else {
          std::snprintf(text, sizeof text, "print %d %03d with some words after it\n", t, i);
          console->Print(CStr(text));
        }
      }
    });
  }
  // Joined before Stop() and the reads, since the threads use log by reference and the count is
  // final once they end.
  for (std::thread& th : threads) th.join();
  log.Stop();
  std::remove(path.c_str());

  ASSERT_EQ(console->GetLastLine() - first + 1, 4 * kLines);
  std::map<int, int> next;
  for (int64_t n = first; n <= console->GetLastLine(); ++n) {
    const std::string line = console_test::TrimRight(console->GetLine(n).c_str());
    char word[8] = {0};
    int t = -1, i = -1;
    char rest[64] = {0};
    ASSERT_EQ(std::sscanf(line.c_str(), "%7s %d %d %63[^\n]", word, &t, &i, rest), 4) << line;
    EXPECT_EQ(std::string(word), t < 2 ? "log" : "print") << line;
    EXPECT_EQ(std::string(rest), "with some words after it") << line;
    // Expects 0, 1, 2 and so on per thread, so a lost, doubled or swapped line fails here.
    EXPECT_EQ(i, next[t]++) << line;
  }
  for (int t = 0; t < 4; ++t) EXPECT_EQ(next[t], kLines);
}

}  // namespace
