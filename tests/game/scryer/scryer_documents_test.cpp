// Script documents: breakpoints that move with the text, auto-indent, saving the editor's
// bytes in place, compile-and-save, closing tabs and files that cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "tests/game/scryer/scryer_fixture.h"
#include "tests/support/file_read.h"

namespace scryer_test {
namespace {

::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

std::string Lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "x" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return text;
}

std::string EditorText(DbgWindow& w) {
  const long length = w.Editor()->SendMessageA(SCI_GETTEXTLENGTH, 0, 0);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  w.Editor()->SendMessageA(SCI_GETTEXT, static_cast<uintptr_t>(length) + 1, reinterpret_cast<intptr_t>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

bool Marked(DbgWindow& w, int line, int marker) {
  return (w.Editor()->SendMessageA(SCI_MARKERGET, static_cast<uintptr_t>(line), 0) & (1 << marker)) != 0;
}

TEST_F(ScryerTest, ABreakpointMovesWithInsertedLinesAtTheNextMarginClick) {
  m_folder.Put("b.lua", Lines(20));
  DbgScriptDocument* document = m_window->OpenDocument(CStr((m_folder / "b.lua").c_str()));
  Breakpoint(document, 11);  // editor line 10
  ASSERT_TRUE(document->HasBreakpoint(10));
  m_window->Editor()->SendMessageA(SCI_INSERTTEXT, 0, reinterpret_cast<intptr_t>("a = 1\nb = 2\nc = 3\n"));
  // The marker moved with its line; the table, and so the hook, still holds line 10.
  EXPECT_TRUE(Marked(*m_window, 13, kMarkerBreakpoint));
  EXPECT_TRUE(document->HasBreakpoint(10));
  // A click in the symbol margin on line 2 refreshes the lines and sets a breakpoint there.
  const long line2 = m_window->Editor()->SendMessageA(SCI_POSITIONFROMLINE, 2, 0);
  dbgui::PostEditorClick(*m_window->GetWindow(), static_cast<int>(line2), -10);
  dbgui::ProcessEvents();
  EXPECT_EQ(document->Breakpoints().size(), 2u);
  EXPECT_TRUE(document->HasBreakpoint(13));
  EXPECT_TRUE(document->HasBreakpoint(2));
  EXPECT_FALSE(document->HasBreakpoint(10));
  // Reload reads the file again and puts the markers back on the stored lines.
  EXPECT_EQ(document->Reload(), 1);
  EXPECT_EQ(EditorText(*m_window), Lines(20));
  EXPECT_TRUE(Marked(*m_window, 13, kMarkerBreakpoint));
  EXPECT_TRUE(Marked(*m_window, 2, kMarkerBreakpoint));
  // F9 in the editor on the caret's line removes it again.
  m_window->Editor()->SendMessageA(SCI_GOTOLINE, 2, 0);
  dbgui::PostKey(*m_window->GetWindow(), true, dbgui::kKeyF9);
  dbgui::ProcessEvents();
  EXPECT_FALSE(document->HasBreakpoint(2));
  EXPECT_FALSE(Marked(*m_window, 2, kMarkerBreakpoint));
}

TEST_F(ScryerTest, EnterGivesTheNewLineThePreviousLinesIndentation) {
  m_folder.Put("i.lua", "");
  m_window->OpenDocument(CStr((m_folder / "i.lua").c_str()));
  dbgui::Window& w = *m_window->GetWindow();
  const struct {
    const char* before;  // the text the caret ends
    const char* typed;
    const char* text;
  } cases[] = {
      {"", "\nx", "\nx"},                             // the first line has nothing to give
      {"\tif a then", "\nb", "\tif a then\n\tb"},       // a tab
      {"    c", "\n\nd", "    c\n\t\n\td"},            // four blanks are one indentation step
      {"\t\tdeep", "\nz", "\t\tdeep\n\t\tz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    m_window->Editor()->SendMessageA(SCI_SETTEXT, 0, reinterpret_cast<intptr_t>(c.before));
    m_window->Editor()->SendMessageA(SCI_GOTOPOS, std::strlen(c.before), 0);
    dbgui::PostText(w, c.typed);
    dbgui::ProcessEvents();
    EXPECT_EQ(EditorText(*m_window), c.text);
  }
}

TEST_F(ScryerTest, SaveWritesTheEditorsBytesInPlace) {
  // Zero bytes, CR LF, a lone CR and bytes past 127 stay as they are.
  const std::string bytes = std::string("a = 1\r\nb = '\xE9\xFF'\rc = 2\0 tail", 28);
  m_folder.Put("s.lua", bytes);
  const std::string path = m_folder / "s.lua";
  DbgScriptDocument* document = m_window->OpenDocument(CStr(path.c_str()));
  ASSERT_EQ(EditorText(*m_window), bytes);
  // A reader of the old file keeps it whole: the new text goes into a file of its own that
  // then takes the name.
  const int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  m_window->Editor()->SendMessageA(SCI_INSERTTEXT, 0, reinterpret_cast<intptr_t>("-- x\n"));
  EXPECT_TRUE(document->Save());
  EXPECT_EQ(tln_test::ReadFile(path), "-- x\n" + bytes);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  std::string old(bytes.size() + 8, '\0');
  const ssize_t got = ::pread(reader, old.data(), old.size(), 0);
  ::close(reader);
  EXPECT_EQ(old.substr(0, static_cast<size_t>(got)), bytes);
}

TEST_F(ScryerTest, CompileAndSaveReportsEachStep) {
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> tail;  // the last output lines, after the name
  } cases[] = {
      {"good", "good_value = 41 + 1\n", {"Saving %. All ok.", "Compile %. All ok."}},
      {"bad", "bad_value = = 1\n", {"Saving %. All ok.", "Error while compiling %", "syntax error during pre-compilation"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_folder / (std::string(c.name) + ".lua");
    m_folder.Put(std::string(c.name) + ".lua", "");
    m_window->OpenDocument(CStr(path.c_str()));
    m_window->Editor()->SendMessageA(SCI_SETTEXT, 0, reinterpret_cast<intptr_t>(c.text));
    dbgui::ListBox& output = m_window->GetWindow()->Output();
    const int before = output.Count();
    m_window->SelectBottomTab(0);
    dbgui::PostClick(*m_window->GetWindow(), kCmdCompileAndSave);
    dbgui::ProcessEvents();
    // The lines come in this order; the script machine's own error message may sit between.
    int at = before;
    for (const std::string& expected : c.tail) {
      std::string line = expected;
      if (line.find('%') != std::string::npos) line.replace(line.find('%'), 1, path);
      while (at < output.Count() && output.Text(at) != line) ++at;
      EXPECT_LT(at, output.Count()) << line;
    }
    EXPECT_EQ(tln_test::ReadFile(path), c.text);
    EXPECT_EQ(m_window->GetWindow()->BottomPage(), std::string(c.name) == "bad" ? 3 : 0);
  }
  int top = lua_gettop(State());
  lua_getglobal(State(), "good_value");
  EXPECT_EQ(lua_tonumber(State(), -1), 42);
  lua_settop(State(), top);
  lua_pushnil(State());
  lua_setglobal(State(), "good_value");
}

TEST_F(ScryerTest, ClosingTheActiveDocumentActivatesTheTabAtItsIndexOrTheLast) {
  std::vector<DbgScriptDocument*> documents;
  for (const char* name : {"a.lua", "b.lua", "c.lua"}) {
    m_folder.Put(name, std::string("-- ") + name + "\n");
    documents.push_back(m_window->OpenDocument(CStr((m_folder / name).c_str())));
  }
  dbgui::Window& w = *m_window->GetWindow();
  const struct {
    int select;  // the tab closed
    const char* active;  // the text then shown, "" for none
  } steps[] = {{1, "-- c.lua\n"}, {1, "-- a.lua\n"}, {0, ""}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.active);
    w.SelectDocumentTab(step.select);
    m_window->OpenDocument(CStr(w.DocumentTabText(step.select).c_str()))->Activate();
    dbgui::PostClick(w, kCmdCloseDocument);
    dbgui::ProcessEvents();
    if (*step.active) {
      ASSERT_NE(m_window->ActiveDocument(), nullptr);
      EXPECT_EQ(EditorText(*m_window), step.active);
      EXPECT_EQ(w.DocumentTab(), m_window->ActiveDocument()->TabIndex());
    } else {
      EXPECT_EQ(m_window->ActiveDocument(), nullptr);
      EXPECT_EQ(w.DocumentTabCount(), 0);
    }
  }
}

TEST_F(ScryerTest, AFileThatCannotBeReadGivesAnEmptyTabWithoutAName) {
  m_folder.Put("dir.lua/inner", "x");
  const struct {
    const char* name;
  } cases[] = {{"missing.lua"}, {"dir.lua"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbgScriptDocument* document = m_window->OpenDocument(CStr((m_folder / c.name).c_str()));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->FileName().Length(), 0);
    EXPECT_EQ(EditorText(*m_window), "");
    EXPECT_FALSE(document->Save());
    EXPECT_EQ(document->Reload(), 0);
  }
}

}  // namespace
}  // namespace scryer_test

namespace scryer_test {
namespace {

// The styles the game leaves alone (the identifiers') keep the control's first face and size,
// while the default style takes the game's; an empty face would be matched to any font.
TEST_F(ScryerTest, StylesTheGameLeavesAloneKeepTheControlsFirstFont) {
  m_folder.Put("p.lua", "local x = 1\n");
  ActivateDocument(m_window->OpenDocument(CStr((m_folder / "p.lua").c_str())));
  ScintillaWrapper& editor = *m_window->Editor();
  const struct {
    int style;
    const char* font;
    long size;
    long bold;
  } cases[] = {{11 /* identifier */, "Verdana", 8, 0}, {0, "Verdana", 8, 0}, {32, "Verdana", 9, 0},
               {5 /* keyword */, "Verdana", 9, 1}, {2 /* line comment */, "Courier", 9, 0}};
  for (const auto& c : cases) {
    char face[64] = {};
    editor.SendMessageA(2486 /* SCI_STYLEGETFONT */, static_cast<uintptr_t>(c.style), reinterpret_cast<intptr_t>(face));
    EXPECT_STREQ(face, c.font) << c.style;
    EXPECT_EQ(editor.SendMessageA(2485 /* SCI_STYLEGETSIZE */, static_cast<uintptr_t>(c.style), 0), c.size) << c.style;
    EXPECT_EQ(editor.SendMessageA(2483 /* SCI_STYLEGETBOLD */, static_cast<uintptr_t>(c.style), 0), c.bold) << c.style;
  }
}

// The editor keeps a lexer with each document: every opened one is styled as Lua, the
// keywords in the keyword style and a comment in the comment style.
TEST_F(ScryerTest, EveryOpenedDocumentIsStyledAsLua) {
  std::vector<DbgScriptDocument*> documents;
  for (const char* name : {"first.lua", "second.lua"}) {
    m_folder.Put(name, "-- note\nlocal x = 1\n");
    documents.push_back(m_window->OpenDocument(CStr((m_folder / name).c_str())));
  }
  for (DbgScriptDocument* document : documents) {
    ActivateDocument(document);
    ScintillaWrapper& editor = *m_window->Editor();
    EXPECT_EQ(editor.SendMessageA(4002 /* SCI_GETLEXER */, 0, 0), 15 /* SCLEX_LUA */);
    editor.SendMessageA(4003 /* SCI_COLOURISE */, 0, -1);
    EXPECT_EQ(editor.SendMessageA(2010 /* SCI_GETSTYLEAT */, 0, 0), 2);  // "--": a line comment
    const long local = editor.SendMessageA(SCI_POSITIONFROMLINE, 1, 0);
    EXPECT_EQ(editor.SendMessageA(2010, static_cast<uintptr_t>(local), 0), 5);  // "local": a keyword
  }
}

}  // namespace
}  // namespace scryer_test

namespace scryer_test {
namespace {

// Characters beyond ASCII reach the editor in the 8-bit code page: the first byte of their
// converted text, nothing when the code page lacks them, the whole text in UTF-8.
TEST_F(ScryerTest, TypedCharactersAbove255ReachTheEditorInTheCodePage) {
  m_folder.Put("cp.lua", "");
  m_window->OpenDocument(CStr((m_folder / "cp.lua").c_str()));
  const struct {
    const char* codePage;
    const char* typed;  // UTF-8
    const char* text;   // the editor's bytes
  } cases[] = {
      {"CP1251", "a\xD0\x96z", "a\xC6z"},            // Cyrillic Zhe
      {"CP1251", "\xE2\x82\xAC", "\x88"},            // the euro sign
      {"CP1251", "x\xE4\xB8\xAD", "x"},              // a character the code page lacks
      {"CP1252", "\xC3\xA9\xE2\x82\xAC", "\xE9\x80"},  // Latin-1's own byte, the euro converted
      {"UTF-8", "\xD0\x96", "\xD0\x96"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage + std::string(" ") + c.typed);
    dbgui::SetEditorCodePage(c.codePage);
    m_window->Editor()->SendMessageA(SCI_SETTEXT, 0, reinterpret_cast<intptr_t>(""));
    dbgui::PostText(*m_window->GetWindow(), c.typed);
    dbgui::ProcessEvents();
    EXPECT_EQ(EditorText(*m_window), c.text);
  }
  dbgui::SetEditorCodePage("CP1252");
}

// A script of several megabytes with a line of a megabyte opens, goes to its end and saves its
// bytes as they were.
TEST_F(ScryerTest, AFileOfSeveralMegabytesOpensScrollsAndSavesWhole) {
  std::string text(1 << 20, 'x');
  text += "\n";
  for (int i = 0; i < 200000; ++i) text += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  m_folder.Put("big.lua", text);
  const std::string path = m_folder / "big.lua";
  DbgScriptDocument* document = m_window->OpenDocument(CStr(path.c_str()));
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(EditorText(*m_window).size(), text.size());
  document->GoToLine(200000);
  dbgui::ProcessEvents();
  EXPECT_GE(m_window->Editor()->SendMessageA(SCI_GETFIRSTVISIBLELINE, 0, 0), 199000);
  std::filesystem::remove(path);
  EXPECT_TRUE(document->Save());
  EXPECT_EQ(tln_test::ReadFile(path), text);
}

}  // namespace
}  // namespace scryer_test
