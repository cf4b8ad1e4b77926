/*
 * Exercises the log by writing through it and comparing the resulting text byte for byte. Most
 * cases run on the fixture's started log, whose local time is fixed, and read the file back while
 * the log is still open, dropping the opening banner. The source name, line number, mask and
 * indentation are state kept in the log between calls, so what a case sets shapes the lines after
 * it. The cases without the fixture cover a log that has no file, including one that holds its
 * lines in memory.
 */
#include "engine/core/Log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "platform/base/Clock.h"
#include "tests/engine/core/log_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/temp_folder.h"

namespace {

using tln_test::kDate;
using tln_test::LogTest;
using tln_test::ReadFile;
using tln_test::SplitLines;

// The prefix belongs to the whole kind value, not to single bits: 1 and 2 have prefixes of their
// own, but 3, which is both bits, gets two blanks, as do 17 and 64. No mask is set here, so the
// count also shows that a freshly started log lets all these kinds through.
TEST_F(LogTest, KindChoosesThePrefix) {
  struct Case {
    unsigned kind;
    const char* prefix;
  };
  const Case cases[] = {{1, "> "},  {2, "< "},  {4, "F "},  {16, "D "},          {18, "I "}, {20, "W "},
                        {24, "E "}, {32, "! "}, {3, "  "}, {0xFFFFFFFFu, "A "}, {17, "  "}, {64, "  "}};
  for (const Case& c : cases) WriteFrom("a.cpp", 1, "x", c.kind);
  std::vector<std::string> lines = Body();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(lines[i].substr(0, 2), cases[i].prefix) << "kind " << cases[i].kind;
  }
}

// A line passes when mask and kind share a bit: 16 & 18 is 16, so it is written, while 16 & 4 is
// 0. Hence mask 0 stops even kind 0xFFFFFFFF, and kind 0 passes no mask.
TEST_F(LogTest, MaskFiltersKinds) {
  struct Case {
    unsigned mask;
    unsigned kind;
    bool written;
  };
  const Case cases[] = {{0, 18, false},  {0, 0xFFFFFFFFu, false}, {16, 18, true},  {16, 20, true},
                        {16, 24, true},  {16, 1, false},          {16, 2, false},  {16, 4, false},
                        {16, 32, false}, {0xFFFFFFFFu, 0, false}, {0xFFFFFFFFu, 1, true}};
  for (const Case& c : cases) {
    m_log.logMask() = c.mask;
    const size_t before = Body().size();
    WriteFrom("a.cpp", 1, "x", c.kind);
    m_log.WriteEnter(CStr("e"), c.kind);
    m_log.WriteLeave(CStr("l"), c.kind);
    const unsigned char bytes[] = {1, 2, 3};
    m_log.WriteHexDump(bytes, 3, c.kind);
    // One line each from Write, WriteEnter and WriteLeave, and one from the dump, since 3 bytes
    // fit in a single row. All four entry points must obey the mask alike.
    EXPECT_EQ(Body().size() - before, c.written ? 4u : 0u) << "mask " << c.mask << " kind " << c.kind;
    // An Enter and Leave pair must cancel out whether or not the mask let it through, or the
    // indentation would drift from row to row.
    EXPECT_EQ(m_log.indent(), 0);
  }
}

// The source name loses everything up to its last backslash and is right-aligned in 20 columns;
// "client.cpp" has 10 characters, so 10 spaces precede it. The line number is zero-padded to at
// least four digits and grows when it needs more. A null path, or one ending in a backslash,
// leaves the column blank.
TEST_F(LogTest, PrefixShowsSourceNameLineAndDate) {
  WriteFrom(".\\client.cpp", 92, "text", 18);
  EXPECT_EQ(Body().at(0), "I " + std::string(10, ' ') + "client.cpp[0092]17/12 16:08:37 text");

  struct Case {
    const char* path;
    unsigned line;
    const char* name;    // as shown, right-aligned in 20 characters
    const char* number;  // as shown in the brackets
  };
  const Case cases[] = {
      {".\\core\\Kernel", 7, "Kernel", "0007"},
      {"plain.cpp", 12345, "plain.cpp", "12345"},
      {".\\a\\averyveryverylongsourcename.cpp", 0, "averyveryverylongsourcename.cpp", "0000"},
      {"dir\\", 3, "", "0003"},
      {nullptr, 4294967295u, "", "4294967295"},
  };
  for (const Case& c : cases) WriteFrom(c.path, c.line, "text", 18);
  std::vector<std::string> lines = Body();
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = cases[i].name;
    // The size test comes first because the subtraction is unsigned: the 31-character name would
    // wrap 20 - 31 to a huge count. Such a name is shown whole and widens the column.
    const std::string pad = name.size() < 20 ? std::string(20 - name.size(), ' ') : "";
    EXPECT_EQ(lines[i + 1], "I " + pad + name + "[" + cases[i].number + "]" + kDate + "text");
  }
}

TEST_F(LogTest, LongSourceNamesAreCut) {
  std::string path = ".\\" + std::string(400, 'n');
  WriteFrom(path.c_str(), 1, "t", 18);
  EXPECT_EQ(Body().at(0), "I " + std::string(tln::Log::kMaxSourceName, 'n') + "[0001]" + kDate + "t");
}

// WriteEnter draws its line and then adds 4 to the indentation; WriteLeave subtracts first and
// then draws, so both ends of a block stand in the same column. Each open level shows as a bar
// four columns wide.
TEST_F(LogTest, IndentationDrawsBarsEveryStep) {
  m_log.sourceLine() = 5;
  m_log.SetSourceFile("f.cpp");
  const std::string head = "F                f.cpp[0005]" + kDate;
  m_log.WriteEnter(CStr("Enter function: a"), 4);
  m_log.WriteEnter(CStr("Enter block: b"), 4);
  EXPECT_EQ(m_log.indent(), 8);
  m_log.Write(CStr("inside"), 4);
  m_log.WriteLeave(CStr("Exit block: b"), 4);
  m_log.WriteLeave(CStr("Exit function: a"), 4);
  // One Leave too many is still written, but the indentation stops at 0 instead of going negative.
  m_log.WriteLeave(CStr("extra"), 4);
  EXPECT_EQ(m_log.indent(), 0);

  // The flag changes only the characters drawn: 0xDA opens a block, 0xC0 closes it and 0xB3 is the
  // bar. A level stays four columns wide.
  m_log.lineCharsFlag() = true;
  m_log.WriteEnter(CStr("c"), 4);
  m_log.WriteEnter(CStr("d"), 4);
  m_log.WriteLeave(CStr("d"), 4);

  std::vector<std::string> lines = Body();
  const std::vector<std::string> expected = {
      head + " +- Enter function: a", head + " |   +- Enter block: b", head + " |   |  inside",
      head + " |   +- Exit block: b",  head + " +- Exit function: a",    head + " +- extra",
      head + " \xDA c",               head + " \xB3   \xDA d",         head + " \xB3   \xC0 d",
  };
  EXPECT_EQ(lines, expected);
}

// 255 calls reach 1020, and the next is held at 1023 instead of 1024. The limit is no multiple of
// 4, so a single Leave gives 1019, not 1020.
TEST_F(LogTest, IndentationIsClampedAt1023) {
  for (int i = 0; i < 300; ++i) m_log.WriteEnter(CStr("e"), 4);
  EXPECT_EQ(m_log.indent(), tln::Log::kMaxIndent);
  m_log.WriteAt("f.cpp", 1, "deep", 18);
  const std::string last = Body().back();
  const std::string head = "I                f.cpp[0001]" + kDate;
  // The deepest indentation is drawn in full, one character per column, with the text uncut after
  // it.
  ASSERT_EQ(last.size(), head.size() + 1023 + 4);
  EXPECT_EQ(last.substr(last.size() - 4), "deep");
  m_log.WriteLeave(CStr("l"), 4);
  EXPECT_EQ(m_log.indent(), 1019);
}

TEST_F(LogTest, HexDumpShowsTwentyBytesPerLine) {
  m_log.sourceLine() = 1;
  m_log.SetSourceFile("h.cpp");
  const std::string head = "D                h.cpp[0001]" + kDate;
  const unsigned char three[] = {0x41, 0x00, 0xFF};
  m_log.WriteHexDump(three, 3, 16);

  unsigned char bytes[23];
  // The first four values sit on the edges of what the text column shows: 31 and 128 become dots,
  // while 32 and 127 appear as themselves. The rest are letters, from 'e' at index 4 to 'w' at
  // index 22.
  for (int i = 0; i < 23; ++i) bytes[i] = static_cast<unsigned char>(i == 0 ? 31 : i == 1 ? 32 : i == 2 ? 127 : i == 3 ? 128 : 'a' + i);
  m_log.WriteHexDump(bytes, 23, 16);
  // A null pointer, a zero length and a negative length write no line, so the file holds three:
  // one for the first dump and two for the 23 bytes.
  m_log.WriteHexDump(nullptr, 3, 16);
  m_log.WriteHexDump(bytes, 0, 16);
  m_log.WriteHexDump(bytes, -5, 16);

  std::string dashes, dots;
  // A row with 3 bytes has 20 - 3 = 17 empty places, filled with "-- " in the hex part and a dot
  // in the text part, which keeps the columns aligned.
  for (int i = 0; i < 17; ++i) dashes += "-- ", dots += ".";
  std::vector<std::string> lines = Body();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], head + "41 00 FF " + dashes + "A.." + dots);
  EXPECT_EQ(lines[1], head + "1F 20 7F 80 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 74 . \x7F.efghijklmnopqrst");
  EXPECT_EQ(lines[2], head + "75 76 77 " + dashes + "uvw" + dots);
}

TEST_F(LogTest, LongHexDumpsStayWhole) {
  std::vector<unsigned char> bytes(20 * 500, 0x5A);
  m_log.WriteHexDump(bytes.data(), static_cast<int>(bytes.size()), 18);
  std::vector<std::string> lines = Body();
  ASSERT_EQ(lines.size(), 500u);
  for (const std::string& line : lines) EXPECT_EQ(line.substr(line.size() - 20), std::string(20, 'Z'));
}

TEST_F(LogTest, BannersAndTheLifecycle) {
  // Both banners are 132 characters wide: 46 + 40 + 46 here and 47 + 38 + 47 for the closing one,
  // whose text is two characters shorter.
  const std::string begins = std::string(46, '-') + " Log begins on Wed Dec 17 16:08:37 2003 " + std::string(46, '-') + "\n";
  const std::string ends = std::string(47, '-') + " Log ends on Wed Dec 17 16:08:37 2003 " + std::string(47, '-') + "\n\n\n\n\n";
  const std::string other = m_path + ".other";
  // A second Start changes nothing, whatever its name.
  EXPECT_TRUE(m_log.Start(other.c_str(), false));
  EXPECT_TRUE(m_log.flushFlag());
  EXPECT_EQ(std::string(m_log.getLogFileName()), m_path);
  EXPECT_FALSE(std::ifstream(other).good());
  EXPECT_EQ(ReadFile(m_path), begins);

  m_log.WriteAt("x.cpp", 2, "one", 18);
  EXPECT_TRUE(m_log.WriteRaw(CStr("raw text")));
  m_log.Stop();
  EXPECT_FALSE(m_log.logStarted());
  const std::string afterStop = ReadFile(m_path);
  // Raw text gets neither prefix nor newline, so the closing banner continues on the same line.
  EXPECT_EQ(afterStop, begins + "I                x.cpp[0002]" + kDate + "one\nraw text" + ends);

  // Nothing reaches the file outside Start .. Stop.
  m_log.WriteAt("x.cpp", 2, "late", 18);
  m_log.WriteEnter(CStr("late"), 4);
  m_log.WriteLeave(CStr("late"), 4);
  m_log.WriteHexDump("abc", 3, 18);
  EXPECT_FALSE(m_log.WriteRaw(CStr("late")));
  m_log.Stop();
  EXPECT_EQ(ReadFile(m_path), afterStop);

  // Start again truncates.
  EXPECT_TRUE(m_log.Start(m_path.c_str(), true));
  EXPECT_EQ(ReadFile(m_path), begins);
}

TEST(Log, NotStartedAndFailedStartsWriteNothing) {
  tln::Log log;
  EXPECT_FALSE(log.logStarted());
  EXPECT_STREQ(log.getLogFileName(), "");
  EXPECT_FALSE(log.WriteRaw(CStr("x")));
  log.WriteAt("a", 1, "x", 18);
  log.WriteHexDump("abc", 3, 18);
  log.Stop();
  EXPECT_FALSE(log.Start(nullptr, true));
  EXPECT_FALSE(log.Start("", true));
  EXPECT_FALSE(log.Start("no_such_folder_for_the_log/x.log", true));
  EXPECT_FALSE(log.logStarted());
  // The name stays empty even after a failed start that was given a real path.
  EXPECT_STREQ(log.getLogFileName(), "");
}

// A holding log keeps what passes its mask, in order, with kinds and sources, until the lines
// are taken; then it drops again like any log without a file.
TEST(Log, HoldingKeepsLinesUntilTaken) {
  tln::Log log;
  log.WriteAt("before.cpp", 1, "dropped before holding", 18);
  log.Hold();
  EXPECT_FALSE(log.logStarted());
  log.logMask() = 16;
  log.WriteAt(".\\file\\file_server", 270, "Error: can't parse", 18);
  log.WriteAt("c.cpp", 2, "masked out", 4);
  log.WriteAt("c.cpp", 3, "a warning", 20);
  log.sourceLine() = 4;
  log.SetSourceFile("d.cpp");
  log.Write(CStr("an error"), 24);
  log.WriteEnter(CStr("entered"), 18);
  EXPECT_FALSE(log.WriteRaw(CStr("raw")));  // not started: raw text has no line to keep
  // Starts at a value other than 0 to prove that TakeHeld sets it even when nothing was dropped.
  size_t dropped = 99;
  const std::vector<tln::Log::HeldLine> lines = log.TakeHeld(&dropped);
  EXPECT_EQ(dropped, 0u);
  struct Want {
    unsigned kind;
    unsigned line;
    const char* source;
    const char* text;
  } want[] = {{18, 270, "file_server", "Error: can't parse"},
              {20, 3, "c.cpp", "a warning"},
              {24, 4, "d.cpp", "an error"},
              {18, 4, "d.cpp", " +- entered"}};
  ASSERT_EQ(lines.size(), std::size(want));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].kind, want[i].kind);
    EXPECT_EQ(lines[i].line, want[i].line);
    EXPECT_EQ(lines[i].source, want[i].source);
    // Held text carries no prefix or date, as kind, line and source are separate fields, but the
    // indentation mark is already part of it.
    EXPECT_EQ(lines[i].text, want[i].text);
  }
  log.WriteAt("c.cpp", 5, "after taking", 18);
  EXPECT_TRUE(log.TakeHeld().empty());

  // Past the limit lines are counted, not kept.
  log.Hold();
  for (size_t i = 0; i < tln::Log::kMaxHeldLines + 3; ++i) log.WriteAt("c.cpp", static_cast<unsigned>(i), "x", 18);
  EXPECT_EQ(log.TakeHeld(&dropped).size(), tln::Log::kMaxHeldLines);
  EXPECT_EQ(dropped, 3u);
  EXPECT_STREQ(tln::Log::KindPrefix(20), "W ");
}

TEST_F(LogTest, CopiesWriteToTheSameFile) {
  m_log.logMask() = 16;
  {
    tln::Log copy(m_log);
    EXPECT_TRUE(copy.logStarted());
    EXPECT_EQ(copy.logMask(), 16u);
    EXPECT_EQ(std::string(copy.getLogFileName()), m_path);
    copy.WriteAt("c.cpp", 1, "from copy", 18);
    copy.WriteAt("c.cpp", 1, "masked", 4);
  }
  m_log.WriteAt("c.cpp", 1, "from original", 18);
  std::vector<std::string> lines = Body();
  // The copy's destruction closed its own descriptor only (its end banner is in between).
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines.front().find("from copy"), std::string::npos);
  // The original's line must land after everything the copy wrote, not over it.
  EXPECT_NE(lines.back().find("from original"), std::string::npos);
  EXPECT_EQ(ReadFile(m_path).find("masked"), std::string::npos);
}

}  // namespace
