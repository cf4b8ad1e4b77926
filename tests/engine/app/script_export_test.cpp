// The developer's descriptions of the script interface: a class with its entries through
// "descClass", a native function through "descNative", the whole file through "descExport";
// and the frame's debug lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/FileServer.h"
#include "engine/script/ScriptServer.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"
#include "tests/engine/app/app_command.h"

namespace tln {
namespace {

using Lines = std::vector<std::string>;

// A console of another type gives null here, which SetUp turns into a failure before a test body
// runs.
ConsoleImp* KernelConsole() { return dynamic_cast<ConsoleImp*>(g_Kernel->m_engineCfg->GetConsole()); }

// The entries and natives need a function to point at; the tests compare only the descriptions, so
// what it does is of no account.
int Nop(lua_State*) { return 0; }

// A null parent leaves the ": public" part out of the class's first line; compare ExportBare with
// ExportMixed in the expected texts.
const Class* NoParent() { return nullptr; }
const Class* ObjectParent() { return &Object::StaticClass(); }

constexpr ScriptEntry kMixedEntries[] = {
    {"Plain", 0, &Nop, nullptr, "", "", ""},
    {"Prop", 1, &Nop, nullptr, "int", "", "a number"},
    {"Odd", 2, &Nop, nullptr, "bool", "int a, int b", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The first name is empty but not null, so the table goes on to "Later". This tells a class whose
// first entry has no name from one with no table at all, like ExportBare.
constexpr ScriptEntry kFirstNameEmpty[] = {
    {"", 0, &Nop, nullptr, "", "", ""},
    {"Later", 0, &Nop, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The class manager is handed the addresses of these three, so they have static storage and
// outlast each fixture.
constinit Class g_exportMixed = MakeClass("ExportMixed", 8, nullptr, &ObjectParent, kMixedEntries);
constinit Class g_exportBare = MakeClass("ExportBare", 8, nullptr, &NoParent);
constinit Class g_exportFirstEmpty = MakeClass("ExportFirstEmpty", 8, nullptr, &NoParent, kFirstNameEmpty);

class ScriptExportTest : public ::testing::Test {
 protected:
  // Runs before each test, so in one process the same classes and natives are registered again
  // each time on the kernel that the tests share.
  void SetUp() override {
    console = KernelConsole();
    ASSERT_NE(console, nullptr);
    // A negative line width marks a console not yet set up; one that an earlier test has set up
    // keeps its lines.
    if (console->GetLineWidth() < 0) console->Init(1024, 768);
    for (Class* cls : {&g_exportMixed, &g_exportBare, &g_exportFirstEmpty}) g_Kernel->m_classManager->RegisterClass(cls);
    ScriptServer* scripts = g_Kernel->GetScriptServer();
    // Registered in the reverse of alphabetical order, so the sorted export cannot come out right
    // by registration order alone.
    scripts->RegisterFunction(&Nop, "zzExportLast", "", "", "");
    scripts->RegisterFunction(&Nop, "aaExportFirst", "int", "CStr name", "first one");
  }

  int Run(const std::string& line) { return tln_test::RunAppCommand(app, line); }
  // What the command line printed, line by line, trailing blanks dropped.
  Lines Printed(const std::string& line) {
    // The console is shared and keeps lines of earlier commands, so reading starts after the last
    // line present before the run.
    const int64_t mark = console->GetLastLine();
    Run(line);
    Lines out;
    for (int64_t n = mark + 1; n <= console->GetLastLine(); ++n) {
      std::string s = console->GetLine(n).c_str();
      while (!s.empty() && s.back() == ' ') s.pop_back();
      out.push_back(s);
    }
    return out;
  }
  std::string Desc(const Class* cls) {
    // The text is copied into the returned string before this local goes out of scope.
    CStr out;
    app.DescClass(&out, cls);
    return out.c_str();
  }

  ConsoleImp* console = nullptr;
  Application app;
};

TEST_F(ScriptExportTest, ClassDescriptions) {
  EXPECT_EQ(Desc(&g_exportMixed),
            "Class ExportMixed : public Object\n{\n"
            "\t[M] ??? Plain()\n"
            "\t[N] int Prop()   /* a number */\n"
            "\tbool Odd( int a, int b )\n"
            "}");
  // A class without an entry table gets a placeholder line between the braces instead of an empty
  // body.
  EXPECT_EQ(Desc(&g_exportBare), "Class ExportBare\n{\n\t[Empty export table so far]\n}");
  // A null class is accepted and leaves the output empty.
  EXPECT_EQ(Desc(nullptr), "");
}

TEST_F(ScriptExportTest, TheApplicationClass) {
  const Lines lines = tln_test::SplitLines(Desc(&Application::StaticClass()));
  // The class line and the opening brace, 57 entries, and the closing brace: 60 lines in all.
  ASSERT_EQ(lines.size(), 2u + 57u + 1u);
  EXPECT_EQ(lines[0], "Class Application : public WndStation");
  EXPECT_EQ(lines[1], "{");
  const struct {
    size_t row;
    const char* text;
  } rows[] = {
      {1, "\t[M] Table( hitPoint, node, objId ) GetTraceLineInfo()"},
      {3, "\t[M] CVector pos GetProjectPos( CVector ProjectPos )   /* Return project pos */"},
      {22, "\t[M] Vector Unproject( [Vector pos] or [int x, int y] )   /* project from screen to world */"},
      {36, "\t[M] Object* pe GetPostEffects()"},
      {37, "\t[M] ??? SaveActionKeysInfo()"},
      {45, "\t[M] ??? GetDirectories()"},
      {48, "\t[M] ??? CreateFolder()"},
      {49, "\t[M] Table(Level*) GetMultiplayerMaps( CStr pathAndMask[, bool recursive] )"},
      {57, "\t[M] bool GetSoundInited()"},
  };
  // Rows count the entries from 1 and two lines stand before them, so row 1 is lines[2] and row 57
  // is lines[58], just ahead of the closing brace in lines[59].
  for (const auto& r : rows) EXPECT_EQ(lines[1 + r.row], r.text) << r.row;
  EXPECT_EQ(lines.back(), "}");

  // Through the command: found by its exact name, framed by the description lines.
  const Lines printed = Printed("descClass Application");
  // Four lines are read from the front and two from the back; with fewer printed, these indexes
  // would overlap or leave the vector.
  ASSERT_GE(printed.size(), 6u);
  EXPECT_EQ((Lines{printed[0], printed[1], printed[2], printed[3]}),
            (Lines{"", "Description:", "Class Application : public WndStation", "{"}));
  EXPECT_EQ((Lines{printed[printed.size() - 2], printed.back()}), (Lines{"}", ""}));
  // The lookup is case-sensitive, and a failed one keeps the same frame of blank lines and
  // heading.
  EXPECT_EQ(Printed("descClass application"), (Lines{"", "Description:", "No such class found...", ""}));
}

TEST_F(ScriptExportTest, NativeDescriptions) {
  EXPECT_EQ(Printed("descNative aaExportFirst"),
            (Lines{"", "Description:", "int aaExportFirst( CStr name )   /* first one */", ""}));
  EXPECT_EQ(Printed("descNative zzExportLast"), (Lines{"", "Description:", "??? zzExportLast()", ""}));
  EXPECT_EQ(Printed("descNative noSuchNative"), (Lines{"", "Description:", "No such native found...", ""}));
}

TEST_F(ScriptExportTest, ExportFileHeaderClassesInOrderNativesByName) {
  tln_test::TempFolder temp;
  const std::string all = temp / "all.txt";
  const std::string skipped = temp / "skipped.txt";
  // The leading ":" belongs to the file server's way of naming the file, not to the name on disk,
  // as the plain path is read back below.
  ASSERT_TRUE(app.DescExport(CStr((":" + all).c_str()), false));
  ASSERT_TRUE(app.DescExport(CStr((":" + skipped).c_str()), true));
  const std::string text = tln_test::ReadFile(all);
  const std::string rule = "-==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==-\n";
  // Both sides are cut to 400 characters, which ends the comparison inside the second rule line.
  EXPECT_EQ(text.substr(0, 400),
            (rule + "-==\n-== Log category  : Generic export description\n-== Type\t\t  : All\n"
                    "-== Build         : Corvex.  release build v1.000 (Mar  2 2010 19:50:28)\n"
                    "-==\n-== Note, this is a run-time info, so some functions and classes might\n"
                    "-== be unavailable if, for instance, server is not loaded yet...\n-==\n" +
             rule + "\n** Classes **\n\n")
                .substr(0, 400));
  EXPECT_NE(tln_test::ReadFile(skipped).find("-== Type\t\t  : Skipping those classes w/ empty export map\n"),
            std::string::npos);
  // Classes in registration order; natives sorted, after the classes.
  const size_t mixed = text.find("Class ExportMixed");
  const size_t bare = text.find("Class ExportBare\n");
  const size_t firstEmpty = text.find("Class ExportFirstEmpty");
  const size_t natives = text.find("\n\n\n** Global native functions **\n\n");
  const size_t first = text.find("int aaExportFirst( CStr name )   /* first one */\n\n");
  const size_t last = text.find("??? zzExportLast()\n\n");
  // npos is the largest size_t, so a missing item in the middle of the chain fails the comparison
  // with the one after it; the first item needs this check of its own.
  ASSERT_NE(mixed, std::string::npos);
  EXPECT_LT(mixed, bare);
  EXPECT_LT(bare, firstEmpty);
  EXPECT_LT(firstEmpty, natives);
  EXPECT_LT(natives, first);
  EXPECT_LT(first, last);
  EXPECT_NE(text.find("Class ExportMixed : public Object\n{\n"), std::string::npos);
  // Skipping: classes whose first entry has no name go, however many entries follow.
  const std::string skip = tln_test::ReadFile(skipped);
  EXPECT_NE(skip.find("Class ExportMixed"), std::string::npos);
  EXPECT_EQ(skip.find("Class ExportBare"), std::string::npos);
  EXPECT_EQ(skip.find("Class ExportFirstEmpty"), std::string::npos);
  // Skipping concerns classes; natives are listed in both modes.
  EXPECT_NE(skip.find("??? zzExportLast()"), std::string::npos);
}

TEST_F(ScriptExportTest, AnUncreatableFileIsToldOnTheConsole) {
  const int64_t mark = console->GetLastLine();
  // Folders cannot be made under /proc, even by root, so creating the file fails whoever runs the
  // test.
  EXPECT_FALSE(app.DescExport(CStr(":/proc/no_such_folder/export.txt"), true));
  ASSERT_EQ(console->GetLastLine(), mark + 1);
  std::string line = console->GetLine(mark + 1).c_str();
  while (!line.empty() && line.back() == ' ') line.pop_back();
  EXPECT_EQ(line, "Could not create file :/proc/no_such_folder/export.txt");
}

TEST_F(ScriptExportTest, AFileThatCannotBeSavedKeepsItsOldContent) {
  tln_test::TempFolder temp;
  const std::string file = temp / "export.txt";
  tln_test::WriteFile(file, "old");
  // The temporary file's place is taken by a folder.
  ASSERT_TRUE(std::filesystem::create_directory(file + ".tmp"));
  const int64_t mark = console->GetLastLine();
  // The export is written to the ".tmp" name first and replaces the real file only once complete.
  // With a folder in that place the writing fails and the old file is left alone.
  EXPECT_FALSE(app.DescExport(CStr((":" + file).c_str()), false));
  EXPECT_EQ(tln_test::ReadFile(file), "old");
  // The console wraps a long line: its pieces, joined.
  std::string printed;
  for (int64_t n = mark + 1; n <= console->GetLastLine(); ++n) {
    std::string piece = console->GetLine(n).c_str();
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    printed += piece;
  }
  // (After whatever the file server itself reported.)
  const std::string expected = "Could not create file :" + file;
  // Only the end is compared. The size check comes first because the unsigned subtraction would
  // otherwise wrap round and compare would throw for a position past the end.
  EXPECT_TRUE(printed.size() >= expected.size() &&
              printed.compare(printed.size() - expected.size(), expected.size(), expected) == 0)
      << printed;
}

TEST(DebugTextLines, FiftyLinesAFrameAndCountersByName) {
  DebugTextLines lines;
  for (int i = 0; i < 51; ++i) lines.Add(("line " + std::to_string(i)).c_str());
  EXPECT_EQ(lines.LinesInUse(), 50u);
  EXPECT_STREQ(lines.Line(49).c_str(), "line 49");
  lines.ClearLines();
  lines.Add("again");
  EXPECT_EQ(lines.LinesInUse(), 1u);
  EXPECT_STREQ(lines.Line(0).c_str(), "again");
  // An unknown name gets the next free index and a known one its old index, so "a", "b", "a" give
  // 0, 1, 0.
  EXPECT_EQ(lines.GetIndex(CStr("a")), 0);
  EXPECT_EQ(lines.GetIndex(CStr("b")), 1);
  EXPECT_EQ(lines.GetIndex(CStr("a")), 0);
  EXPECT_EQ(lines.At(1)->type, 0);
  // Two names were asked for, so index 2 is the first one past the end and gives null.
  EXPECT_EQ(lines.At(2), nullptr);
}

}  // namespace
}  // namespace tln
