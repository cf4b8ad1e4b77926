// The console's seven built-in commands, conExec files and the scroll-back dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/console/ConsoleImp.h"
#include "engine/script/ScriptServer.h"
#include "tests/engine/console/console_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/temp_folder.h"

namespace {

using console_test::ConsoleFixture;
using console_test::Lines;

// A scratch folder of this test's own in the working folder (lower case: file names are
// logical names).
class Builtins : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    ASSERT_TRUE(dir.made());
  }

  std::string Path(const std::string& name) const { return dir / name; }
  void Write(const std::string& name, const std::string& bytes) const { tln_test::WriteFile(Path(name), bytes); }
  std::string Read(const std::string& name) const { return tln_test::ReadFile(Path(name)); }
  // Runs a command line and gives what it printed.
  Lines Run(const std::string& line) {
    Mark();
    console->ExecuteCommand(CStr(line.c_str()));
    return Printed();
  }
  bool RingIsBlank() const {
    const int64_t last = console->GetLastLine();
    for (int64_t n = last - console->GetLineCapacity() + 1; n <= last; ++n) {
      if (!console_test::TrimRight(console->GetLine(n).c_str()).empty()) return false;
    }
    return true;
  }

  // Short, so that messages naming its files fit one console line.
  tln_test::WorkFolder dir{"cb_" + std::to_string(::getpid())};
};

TEST_F(Builtins, WrongArgumentsPrintTheUsageTexts) {
  struct Case {
    const char* line;
    const char* usage;
  };
  const Case cases[] = {
      {"/conDump", "Usage: /conDump <file_name>"},
      // The quoted name is one argument but three tokens.
      {"/conDump \"two words.txt\"", "Usage: /conDump <file_name>"},
      {"/conDebug", "Usage: /conDebug on|off"},
      {"/conDebug maybe", "Usage: /conDebug on|off"},
      {"/conDebug on off", "Usage: /conDebug on|off"},
      {"/conExec", "Usage: /conExec <filename>"},
      {"/conExec a b", "Usage: /conExec <filename>"},
      {"/conScript", "Usage: /conScript <filename>"},
      {"/conScript a b", "Usage: /conScript <filename>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run(c.line), Lines{c.usage});
  }
}

TEST_F(Builtins, ConDebugSwitchesTheOverlayInAnyLetterCase) {
  const struct {
    const char* line;
    bool overlay;
  } cases[] = {{"/conDebug ON", true}, {"/conDebug off", false}, {"/conDebug On", true}, {"/conDebug OFF", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_TRUE(Run(c.line).empty());
    EXPECT_EQ(console->GetOverlay(), c.overlay);
  }
}

TEST_F(Builtins, ListsFollowTheSortedRegistries) {
  tln::CVar b, a;
  b.Init("zeta", "1", tln::CVar::kInt, 1);
  a.Init("Alpha", "1", tln::CVar::kInt, 1);
  console->RegisterVariable(&b, nullptr);
  console->RegisterVariable(&a, nullptr);
  EXPECT_EQ(Run("/conCVarList"), (Lines{"Alpha", "zeta"}));
  EXPECT_EQ(Run("/conCmdList"),
            (Lines{"conCVarList", "conClear", "conCmdList", "conDebug", "conDump", "conExec", "conScript"}));
  console->UnregisterVariable(&a);
  console->UnregisterVariable(&b);
}

TEST_F(Builtins, ConDumpWritesTheKeptTextAsPrinted) {
  console->ClearText();
  console->Print(CStr("first   \n"));
  console->Print(CStr("\n"));
  // windows-1251 text: its bytes must survive the dump.
  console->Print(CStr("\xcf\xf0\xe8\xe2\xe5\xf2 mir\n"));
  const std::string name = Path("dump.txt");
  EXPECT_EQ(Run("/conDump " + name), Lines{"Dumped console text to file " + name});
  // The blank lines before the first text are skipped, later ones kept, trailing blanks cut;
  // the command's own line was printed after the dump.
  EXPECT_EQ(Read("dump.txt"), "first\n\n\xcf\xf0\xe8\xe2\xe5\xf2 mir\n");

  Write("plain", "x");
  const std::string bad = Path("plain/dump.txt");  // a folder that is a file
  EXPECT_EQ(Run("/conDump " + bad), Lines{"Failed write file " + bad});

  tln::ConsoleImp fresh;  // not initialised
  EXPECT_FALSE(fresh.DumpText(Path("never.txt").c_str()));
  EXPECT_EQ(Read("never.txt"), "");
}

TEST_F(Builtins, ConExecTypesEachLineSkippingComments) {
  console->Print(CStr("old text\n"));
  Write("clear.txt", "# comment\n   \t# indented comment\n\n/conClear\n");
  Run("/conExec " + Path("clear.txt"));
  // The echo of "/conClear" came before the clear: nothing else ran or printed.
  EXPECT_TRUE(RingIsBlank());
  console->ProcessKey(tln::keys::kUp);
  EXPECT_STREQ(console->GetInputText().c_str(), "/conClear");
  // Nothing older: the comment lines never reached the history.
  console->ProcessKey(tln::keys::kUp);
  EXPECT_STREQ(console->GetInputText().c_str(), "");

  const std::string missing = Path("missing.txt");
  EXPECT_EQ(Run("/conExec " + missing), Lines{"Could not run file " + missing});
}

TEST_F(Builtins, ConExecFilesOfAnyBytesStayWithinTheInputLine) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string lastLine;  // the last line entered, as history recalls it
  };
  const Case cases[] = {
      {"long line", "/" + std::string(400, 'q') + "\n", "/" + std::string(254, 'q')},
      {"high bytes", "/con\xe9\xff" "Debug on\n", "/conDebug on"},
      {"control bytes and no final line break", "/a\x01/conDebug off", "/conDebug off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("any.txt", c.bytes);
    console->ExecuteCommand(CStr(("/conExec " + Path("any.txt")).c_str()));
    console->ProcessKey(tln::keys::kUp);
    EXPECT_EQ(console->GetInputText().c_str(), c.lastLine);
    console->ProcessKey(tln::keys::kEscape);
  }
  EXPECT_FALSE(console->GetOverlay());

  // A file that runs itself stops after a few rounds.
  const std::string self = Path("self.txt");
  Write("self.txt", "/conExec " + self + "\n");
  Mark();
  console->ExecuteCommand(CStr(("/conExec " + self).c_str()));
  int refused = 0;
  for (const std::string& line : Printed()) refused += line == "Could not run file " + self;
  EXPECT_EQ(refused, 1);
}

TEST_F(Builtins, ConScriptRunsAFileAndPrintsItsError) {
  Write("ok.lua", "consoleBuiltinsRan = 7\n");
  EXPECT_TRUE(Run("/conScript " + Path("ok.lua")).empty());
  Write("bad.lua", "error('boom')\n");
  const Lines printed = Run("/conScript " + Path("bad.lua"));
  std::string all;
  for (const std::string& l : printed) all += l + " ";  // wrapped at blanks
  EXPECT_NE(all.find(tln::ScriptServer::GetResultText(3)), std::string::npos) << all;
  EXPECT_NE(all.find("boom"), std::string::npos) << all;
}

}  // namespace
