// The variable file: saving every saved variable into "config", loading values into
// registered variables and keeping the rest for later, and the log lines of failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace {

using tln::ConsoleImp;
using tln::CVar;

using tln_test::LogTail;
using tln_test::ReadFile;

std::string DataFile(const std::string& name) { return tln_test::DataPath("console/" + name); }

// Gives a test a work folder of its own, and turns plain file names into paths inside it.
class VariableFile : public ::testing::Test {
 protected:
  // A fatal failure in SetUp() keeps the test body from running, so no case goes on without its
  // folder.
  void SetUp() override { ASSERT_TRUE(dir.made()); }

  std::string Path(const std::string& name) const { return dir / name; }
  CStr Name(const std::string& name) const { return CStr(Path(name).c_str()); }
  void Write(const std::string& name, const std::string& bytes) const {
    tln_test::WriteFile(Path(name), bytes);
  }

  tln_test::WorkFolder dir{"console_vars_" + tln_test::CaseName()};
};

TEST_F(VariableFile, EngineDefaultsSaveAsTheGoldenConfigFile) {
  // A configuration of its own: the engine's may have been changed by other tests.
  tln::EngineConfig cfg;
  // A return of 1 means the file was written; the comparison below would be pointless without it,
  // hence the assertion.
  ASSERT_EQ(cfg.SaveVariables(Name("config")), 1);
  const std::string saved = ReadFile(Path("config"));
  // TLN_UPDATE_GOLDEN=1 rewrites the golden file from this run (check the diff by eye).
  if (std::getenv("TLN_UPDATE_GOLDEN")) std::ofstream(DataFile("config"), std::ios::binary) << saved;
  EXPECT_EQ(saved, ReadFile(DataFile("config")));

  // Sorted by name, one attribute per saved variable, the not-saved one left out.
  EXPECT_EQ(saved.find("r_enableSgRender"), std::string::npos);
  std::vector<std::string> names;
  std::istringstream lines(saved);
  for (std::string line; std::getline(lines, line);) {
    // An attribute line: a tab, the name, "=".
    const size_t eq = line.find("=\"");
    // Lines that don't open with a tab, or hold no =", are passed over. The name starts after the
    // tab, so its length is eq - 1: for a tab followed by r_bpp="32", eq is 6 and five characters
    // are taken from index 1.
    if (line.empty() || line[0] != '\t' || eq == std::string::npos) continue;
    names.push_back(line.substr(1, eq - 1));
  }
  // One less than the variable count, because r_enableSgRender is kept out of the file.
  EXPECT_EQ(static_cast<int>(names.size()), tln::EngineConfig::kVariableCount - 1);
  // Strictly less, so a name written twice fails as well as a wrong order. The comparison is by
  // character code, which puts capitals before small letters.
  for (size_t i = 1; i < names.size(); ++i) EXPECT_LT(names[i - 1], names[i]);
}

TEST_F(VariableFile, LoadSetsRegisteredVariablesAndKeepsTheRestForLater) {
  // A console of its own, so that the two variables registered below are the ones the file can
  // reach.
  ConsoleImp console;
  CVar width, text;
  width.Init("r_width", "1024", CVar::kInt, CVar::kFlagReadOnly);
  text.Init("some_text", "x", CVar::kText, CVar::kFlagNormal);
  console.RegisterVariable(&width, nullptr);
  console.RegisterVariable(&text, nullptr);

  // At this point no variable is called later. The empty some_text is a real value and has to
  // replace "x", not count as absent.
  Write("first.xml", "<?xml version=\"1.0\"?>\n<config r_width=\"800\" later=\"5\" some_text=\"\" />\n");
  Write("second.xml", "<config r_width=\"640\" later=\"6\" />\n");
  EXPECT_EQ(console.LoadVariables(Name("first.xml")), 1);
  EXPECT_EQ(width.GetInt(), 800) << "read-only variables load too";
  EXPECT_STREQ(text.GetText().c_str(), "");
  EXPECT_EQ(console.LoadVariables(Name("second.xml")), 1);
  EXPECT_EQ(width.GetInt(), 640) << "a registered variable takes the second load";

  // Both files gave a value for later before it was registered, 5 and then 6. The first one is
  // kept, unlike r_width, where the second load won.
  CVar later;
  later.Init("later", "0", CVar::kInt, CVar::kFlagNormal);
  console.RegisterVariable(&later, nullptr);
  EXPECT_EQ(later.GetInt(), 5) << "the first load's value waits for registration";
  // The waiting value is set after Init() has fixed the default, so the default stays "0".
  EXPECT_STREQ(later.GetDefault(), "0");

  // Saved back, the loaded values are the variables' texts.
  ASSERT_EQ(console.SaveVariables(Name("back.xml")), 1);
  // The variables of this second console start from 1, so 640 and 5 can have come from back.xml
  // alone.
  ConsoleImp other;
  CVar w2, l2;
  w2.Init("r_width", "1", CVar::kInt, CVar::kFlagReadOnly);
  l2.Init("later", "1", CVar::kInt, CVar::kFlagNormal);
  other.RegisterVariable(&w2, nullptr);
  other.RegisterVariable(&l2, nullptr);
  EXPECT_EQ(other.LoadVariables(Name("back.xml")), 1);
  EXPECT_EQ(w2.GetInt(), 640);
  EXPECT_EQ(l2.GetInt(), 5);
}

TEST_F(VariableFile, FailuresAreLoggedAndGiveZero) {
  ConsoleImp console;
  CVar v;
  v.Init("r_width", "1024", CVar::kInt, CVar::kFlagNormal);
  console.RegisterVariable(&v, nullptr);

  struct Case {
    const char* name;
    std::string file;
    std::string bytes;  // none: no file
    std::string line;
  };
  const std::string missing = Path("missing.xml");
  const std::string other = Path("other.xml");
  const std::string junk = Path("junk.xml");
  // Two rows carry an r_width of their own, 1 and 7. A loader that set variables before it had
  // found the config node, or before the whole text had parsed, would move v away from 1024.
  const Case cases[] = {
      {"missing", "missing.xml", "",
       "Console:: cannot load " + missing + " err: ReadXmlFile: Cannot open file " + missing},
      {"no config node", "other.xml", "<settings r_width=\"1\"/>", "Config:: cannot find 'config' node"},
      {"not XML", "junk.xml", std::string("\xff\x01<config r_width=\"7\"><a></config>"),
       "Console:: cannot load " + junk + " err: ReadXmlFile: Cannot parse file " + junk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) Write(c.file, c.bytes);
    // Made before the load, so that the line logged by the failure can be found in it.
    LogTail log;
    EXPECT_EQ(console.LoadVariables(Name(c.file)), 0);
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    EXPECT_EQ(v.GetInt(), 1024) << "the value stays";
  }

  // An ordinary file named plain makes plain/config impossible to open for writing. The expected
  // line ends at "err: ", which leaves the wording of the cause open.
  Write("plain", "x");
  const std::string bad = Path("plain/config");  // a folder that is a file
  LogTail log;
  EXPECT_EQ(console.SaveVariables(CStr(bad.c_str())), 0);
  EXPECT_TRUE(log.Has("Console:: cannot save " + bad + " err: ")) << log.Text();
}

TEST_F(VariableFile, ValuesOfAnyTextPassTheBoundedSet) {
  ConsoleImp console;
  CVar i, f, c;
  i.Init("i", "3", CVar::kInt, CVar::kFlagNormal);
  f.Init("f", "1.5", CVar::kFloat, CVar::kFlagNormal);
  c.Init("c", "1 2 3 4", CVar::kColor, CVar::kFlagNormal);
  for (CVar* v : {&i, &f, &c}) console.RegisterVariable(v, nullptr);
  Write("wild.xml", "<config i=\"99999999999\" f=\"1e999\" c=\"300 -5 7 9\" unknown=\"&lt;&amp;&quot;\" />");
  EXPECT_EQ(console.LoadVariables(Name("wild.xml")), 1);
  EXPECT_EQ(i.GetInt(), INT_MAX);
  EXPECT_GT(f.GetFloat(), 1e38f);
  // The text order is red, green, blue, alpha. 300 is cut to 255 and -5 raised to 0, and alpha
  // goes into the top byte: 09 FF 00 07.
  EXPECT_EQ(c.GetColor(), 0x09FF0007u);
  CVar unknown;
  unknown.Init("unknown", "", CVar::kText, CVar::kFlagNormal);
  console.RegisterVariable(&unknown, nullptr);
  // The load kept this value with no variable to take it; its XML escapes are decoded by the time
  // it is registered, which leaves three characters.
  EXPECT_STREQ(unknown.GetText().c_str(), "<&\"");
}

}  // namespace
