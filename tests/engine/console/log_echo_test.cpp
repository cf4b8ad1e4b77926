// The log's echo to the console, switched by the configuration's "u_logToConsole".
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "tests/engine/core/log_fixture.h"

namespace {

using tln_test::kDate;
using tln_test::LogTest;

// The kernel's echo switch as a test found it, put back when the test ends: the other tests of
// the program see the configuration's value.
class KeptEchoSwitch {
 public:
  // Reads the switch before the test changes it, so the object has to be made first. A null
  // configuration is accepted and makes both ends do nothing.
  explicit KeptEchoSwitch(tln::EngineConfig* cfg) : m_cfg(cfg), m_on(cfg && cfg->u_logToConsole.GetBool()) {}
  // Also runs when an ASSERT leaves the test early. Only on or off was kept, so the value comes
  // back as "1" or "0".
  ~KeptEchoSwitch() {
    if (m_cfg) m_cfg->u_logToConsole.SetFromText(m_on ? "1" : "0", true);
  }
  // A copy would put the switch back a second time, at the end of its own life.
  KeptEchoSwitch(const KeptEchoSwitch&) = delete;
  KeptEchoSwitch& operator=(const KeptEchoSwitch&) = delete;

 private:
  tln::EngineConfig* m_cfg;
  bool m_on;
};

// Three things decide what reaches the console here: the switch, the kind of write and the log
// mask. The enter line stays out although the switch is on, and so does a line that the mask of 4
// excludes.
TEST_F(LogTest, EchoesWrittenLinesToTheConsoleWhenSwitchedOn) {
  tln::EngineConfig* cfg = g_Kernel->m_engineCfg;
  ASSERT_NE(cfg, nullptr);
  const KeptEchoSwitch kept(cfg);
  auto* console = static_cast<tln::ConsoleImp*>(cfg->GetConsole());
  ASSERT_NE(console, nullptr);
  console->Init(1024, 768);
  // Joins the console's lines from 0 to the last with '|' after each, so a '|' just before a text
  // shows that it began a line.
  auto ringText = [console]() {
    std::string all;
    for (int64_t n = 0; n <= console->GetLastLine(); ++n) all += std::string(console->GetLine(n).c_str()) + "|";
    return all;
  };

  cfg->u_logToConsole.SetFromText("0", true);
  m_log.WriteAt("e.cpp", 1, "quiet line", 18);
  cfg->u_logToConsole.SetFromText("1", true);
  m_log.WriteAt("e.cpp", 1, "loud line", 18);
  m_log.WriteEnter(CStr("enter line"), 4);
  m_log.WriteLeave(CStr("leave line"), 4);
  m_log.logMask() = 4;
  m_log.WriteAt("e.cpp", 1, "masked line", 18);
  cfg->u_logToConsole.SetFromText("0", true);

  const std::string ring = ringText();
  EXPECT_EQ(ring.find("quiet line"), std::string::npos);
  EXPECT_EQ(ring.find("enter line"), std::string::npos);
  EXPECT_EQ(ring.find("masked line"), std::string::npos);
  // The text alone, then a line end: the next line starts afresh.
  const size_t at = ring.find("loud line");
  // Has to be fatal, as the position is used as an index below.
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(at == 0 || ring[at - 1] == '|');
  EXPECT_EQ(console->GetColumn(), 0);
}

// Four threads write at once with the set-line, set-file, write pattern, with the console
// echo on: every line is whole and carries its own thread's position.
TEST_F(LogTest, FourThreadsWriteWholeLines) {
  tln::EngineConfig* cfg = g_Kernel->m_engineCfg;
  // Unlike the test above, this one accepts a missing configuration; the echo is then left out and
  // the log itself is still checked.
  const KeptEchoSwitch kept(cfg);
  if (cfg && cfg->GetConsole()) {
    cfg->GetConsole()->Init(1024, 768);
    cfg->u_logToConsole.SetFromText("1", true);
  }
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing its own while the
    // threads run.
    threads.emplace_back([this, t]() {
      const std::string file = ".\\thread" + std::to_string(t);
      const std::string filler(60, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        const std::string text = "t" + std::to_string(t) + " " + filler;
        // Odd turns set the position in separate calls before writing, even turns pass it in one.
        // If the threads shared that position, thread 2 could set 1002 between the calls of thread
        // 0, whose text would then carry the wrong number.
        if (i % 2) {
          m_log.sourceLine() = static_cast<unsigned>(1000 + t);
          m_log.SetSourceFile(file.c_str());
          m_log.Write(CStr(text.c_str()), 18);
        } else {
          m_log.WriteAt(file.c_str(), static_cast<unsigned>(1000 + t), text.c_str(), 18);
        }
      }
    });
  }
  // The console and the log are read only after the last thread has ended.
  for (std::thread& th : threads) th.join();
  if (cfg) cfg->u_logToConsole.SetFromText("0", true);

  // The echoes reached the console one whole line each.
  if (cfg && cfg->GetConsole()) {
    auto* console = static_cast<tln::ConsoleImp*>(cfg->GetConsole());
    int echoed = 0;
    // Starts one above the last line, which is the fresh one after the final line end, and looks
    // at no more than 200 lines.
    for (int64_t n = console->GetLastLine() - 1; n >= 0 && n >= console->GetLastLine() - 200; --n) {
      std::string line = console->GetLine(n).c_str();
      // On a blank line the search gives npos, and npos + 1 wraps to 0, so the whole line is
      // erased and then skipped.
      line.erase(line.find_last_not_of(' ') + 1);
      if (line.empty()) continue;
      // "t0 " and 60 filler letters make 63; a torn or merged echo would have another length.
      ASSERT_EQ(line.size(), 63u) << line;
      const int t = line[1] - '0';
      ASSERT_TRUE(t >= 0 && t < 4) << line;
      EXPECT_EQ(line, "t" + std::to_string(t) + " " + std::string(60, static_cast<char>('a' + t)));
      ++echoed;
    }
    // Without a minimum, a console with no echoes at all would pass the loop.
    EXPECT_GT(echoed, 100);
  }

  int counts[4] = {};
  for (const std::string& line : Body()) {
    ASSERT_GT(line.size(), 2u + 20 + 6 + kDate.size() + 3);
    // The text is the last 63 characters of the line, so its 't' is at size - 63 and the thread
    // digit one further on.
    const int t = line[line.size() - 62] - '0';
    ASSERT_TRUE(t >= 0 && t < 4) << line;
    // The name is padded to 20 characters, 13 spaces and the 7 of "thread0", without the ".\" it
    // was given with. Number, name and filler all come from the same digit, so a mix of two
    // threads cannot match.
    const std::string expected = "I " + std::string(13, ' ') + "thread" + std::to_string(t) + "[" + std::to_string(1000 + t) + "]" +
                                 kDate + "t" + std::to_string(t) + " " + std::string(60, static_cast<char>('a' + t));
    ASSERT_EQ(line, expected);
    ++counts[t];
  }
  // With 300 lines for each thread, none was lost or written twice.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(counts[t], kLines);
}

}  // namespace
