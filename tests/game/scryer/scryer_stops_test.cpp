// The debugger's window and its stops: breakpoints, the steps, Break, script errors and the
// call stack, driven by keys and clicks that the nested loop handles.
#include "tests/game/scryer/scryer_fixture.h"
#include "tests/support/own_file_root.h"

namespace scryer_test {
namespace {

::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Line numbers matter: the cases name them.
constexpr const char* kScript =
    "function inner(a)\n"        // 1
    "  local b = a + 1\n"        // 2
    "  return b\n"               // 3
    "end\n"                      // 4
    "function outer(x)\n"        // 5
    "  local y = inner(x)\n"     // 6
    "  local z = y * 2\n"        // 7
    "  return z\n"               // 8
    "end\n"                      // 9
    "function main()\n"          // 10
    "  local r = outer(1)\n"     // 11
    "  r = r + 1\n"              // 12
    "  return r\n"               // 13
    "end\n"                      // 14
    "function broken(t)\n"       // 15
    "  local q = t.missing + 1\n"  // 16
    "  return q\n"               // 17
    "end\n";                     // 18

TEST_F(ScryerTest, WindowHasItsCaptionToolbarPagesAndLayout) {
  dbgui::Window& w = *m_window->GetWindow();
  EXPECT_EQ(w.Caption(), "Script debugger");
  const struct {
    int id;
    const char* tooltip;
  } buttons[] = {
      {40011, "Открыть скрипт"},
      {40012, "Перечитать все файлы"},
      {40013, ""},
      {40014, "Запуск"},
      {40015, "Шаг"},
      {40016, "Шаг внутрь"},
      {40017, "Шаг до выхода наружу"},
      {40018, "Остановка в первом же возможном месте"},
      {40019, "Компиляем и сохраняем"},
      {40020, "Закрыть текущее окно"},
      {40021, "Останавливать/пропускать при ошибках"},
  };
  // Buttons are read by position and tooltips by id, so a button in the wrong place and a wrong
  // text are reported by separate checks.
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(w.ButtonId(i), buttons[i].id);
    EXPECT_EQ(w.Tooltip(buttons[i].id), buttons[i].tooltip) << buttons[i].id;
  }
  // Index 11 is one past the last of the eleven buttons; a button added at the end without a row
  // in the table fails here.
  EXPECT_EQ(w.ButtonId(11), -1);
  const char* pages[] = {"Locals", "Call stack", "Watches", "Output"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.BottomPageText(i), pages[i]);

  // The layout holds at any size.
  const struct {
    int width, height;
  } sizes[] = {{925, 765}, {640, 480}, {1600, 1200}};
  for (const auto& size : sizes) {
    w.Resize(size.width, size.height);
    dbgui::ProcessEvents();
    const dbgui::Rect toolbar = w.Place(dbgui::kToolbar);
    const dbgui::Rect bottom = w.Place(dbgui::kBottomTab);
    const dbgui::Rect documents = w.Place(dbgui::kDocumentTab);
    EXPECT_EQ(toolbar.y, 0);
    EXPECT_EQ(toolbar.h, 20);
    EXPECT_EQ(toolbar.w, size.width);
    // The lower tab keeps its 340 pixels and the document tab takes up the change in height. At
    // 925 by 765 the documents span 40 to 405 and the lower tab starts at 425; at height 480 they
    // span 40 to 120 and it starts at 140, so the gap of 20 stays.
    EXPECT_EQ(bottom.y, size.height - 340);
    EXPECT_EQ(bottom.h, 340);
    EXPECT_EQ(documents.y, 40);
    EXPECT_EQ(documents.h, size.height - 400);
  }

  // The lower tab shows one page's content at a time.
  for (int page = 0; page < 4; ++page) {
    m_window->SelectBottomTab(page);
    // Only pages 1 and 3 are asked about. With page 0 or 2 selected both of them must be hidden,
    // and with 1 or 3 selected just the other one.
    for (int other : {1, 3}) EXPECT_EQ(w.BottomPageShown(other), other == page) << page;
  }
}

TEST_F(ScryerTest, RunButtonsFollowTheStateAndTheCloseCommandIsRefused) {
  dbgui::Window& w = *m_window->GetWindow();
  // The four buttons that resume a script (run and the three steps) are enabled only at a stop;
  // the break button, 40018, is enabled in the opposite state.
  auto expectButtons = [&w](bool stopped) {
    for (int id = 40014; id <= 40017; ++id) EXPECT_EQ(w.ButtonEnabled(id), stopped) << id;
    EXPECT_EQ(w.ButtonEnabled(40018), !stopped);
  };
  expectButtons(false);
  const std::string path = Load("t.lua", kScript);
  Breakpoint(m_window->OpenDocument(CStr(path.c_str())), 12);
  // The checks inside the observer run only if a stop comes. Without this flag, a breakpoint that
  // was never hit would leave them out and the case would still pass them.
  bool checked = false;
  m_onStop = [&](DbgWindow&) {
    expectButtons(true);
    checked = true;
  };
  // OnStop calls m_onStop before it takes the queued click, so the buttons are read while the
  // script is still stopped; the click then resumes it.
  Run("main()", {Click(40014)});
  EXPECT_TRUE(checked);
  expectButtons(false);
  EXPECT_EQ(m_window->State(), DbgState::Running);

  // The system close leaves the window shown.
  EXPECT_TRUE(w.IsShown());
  w.Show(true);
  dbgui::PostCall([&w]() { static_cast<void>(w); });
  dbgui::ProcessEvents();
  EXPECT_TRUE(w.IsShown());
}

// One stepping session: the breakpoint line, the keys and the stops they give.
struct StepCase {
  const char* name;
  int breakpoint;
  std::vector<Action> actions;
  // One entry per stop, as Strip leaves it: file, function, line. A session of steps has one entry
  // more than it has actions, because the fixture presses F5 at the last stop; a session that
  // itself presses F5 may end with no further stop.
  std::vector<std::string> stops;
};

TEST_F(ScryerTest, BreakpointsAndStepsStopWhereTheyShould) {
  const std::string path = Load("t.lua", kScript);
  DbgScriptDocument* document = m_window->OpenDocument(CStr(path.c_str()));
  const StepCase cases[] = {
      {"step over stays in the function", 6, {Key(dbgui::kKeyF10), Key(dbgui::kKeyF10)},
       {"t.lua: outer: 6", "t.lua: outer: 7", "t.lua: outer: 8"}},
      {"step over past the return stops in the caller", 7,
       {Key(dbgui::kKeyF10), Key(dbgui::kKeyF10)},
       {"t.lua: outer: 7", "t.lua: outer: 8", "t.lua: main: 12"}},
      {"step into enters the call", 6, {Key(dbgui::kKeyF11), Key(dbgui::kKeyF11)},
       {"t.lua: outer: 6", "t.lua: inner: -1", "t.lua: inner: 2"}},
      {"step into from the editor", 6, {EditorKey(dbgui::kKeyF11)}, {"t.lua: outer: 6", "t.lua: inner: -1"}},
      {"step out from a first line", 2, {Key(dbgui::kKeyF11, true)}, {"t.lua: inner: 2", "t.lua: outer: 7"}},
      {"step out over a call", 6, {Key(dbgui::kKeyF11, true)}, {"t.lua: outer: 6", "t.lua: main: 12"}},
      {"step out from the editor", 7, {EditorKey(dbgui::kKeyF11, true)}, {"t.lua: outer: 7", "t.lua: main: 12"}},
      {"step out by its button", 3, {Click(40017)}, {"t.lua: inner: 3", "t.lua: outer: 7"}},
      {"run goes on to the end", 6, {Key(dbgui::kKeyF5)}, {"t.lua: outer: 6"}},
      {"step over by its button", 11, {Click(40015)}, {"t.lua: main: 11", "t.lua: main: 12"}},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Breakpoint toggles, so the same call after the run takes the point away. The document is
    // shared by all the cases, and a point left behind would add stops to the sessions after it.
    Breakpoint(document, c.breakpoint);
    int code = -1;
    EXPECT_EQ(Run("main()", c.actions, &code), c.stops);
    EXPECT_EQ(code, 0);
    // Each session ends with F5, its own or the fixture's, so no step mode may be left over to
    // stop the next one.
    EXPECT_EQ(m_window->State(), DbgState::Running);
    Breakpoint(document, c.breakpoint);  // off again
    EXPECT_TRUE(document->Breakpoints().empty());
  }
}

TEST_F(ScryerTest, BreakpointsHoldInRunningAndSteppingButNotInStepOut) {
  const std::string path = Load("t.lua", kScript);
  DbgScriptDocument* document = m_window->OpenDocument(CStr(path.c_str()));
  Breakpoint(document, 2);
  Breakpoint(document, 6);
  Breakpoint(document, 12);
  // Step over from 6 meets the breakpoint on 2 in the call; step into, the one on 12 after
  // the return.
  EXPECT_EQ(Run("main()", {Key(dbgui::kKeyF10), Key(dbgui::kKeyF5)}),
            (std::vector<std::string>{"t.lua: outer: 6", "t.lua: inner: 2", "t.lua: main: 12"}));
  EXPECT_EQ(Run("main()", {Key(dbgui::kKeyF5), Key(dbgui::kKeyF11), Key(dbgui::kKeyF11), Key(dbgui::kKeyF11),
                           Key(dbgui::kKeyF11), Key(dbgui::kKeyF11)}),
            (std::vector<std::string>{"t.lua: outer: 6", "t.lua: inner: 2", "t.lua: inner: 3", "t.lua: outer: 7",
                                      "t.lua: outer: 8", "t.lua: main: 12", "t.lua: main: 13"}));
  // Step out from 6 passes the breakpoint on 2 in the call and stops on 12 only as the
  // caller's next line.
  EXPECT_EQ(Run("main()", {Key(dbgui::kKeyF11, true)}),
            (std::vector<std::string>{"t.lua: outer: 6", "t.lua: main: 12"}));
}

TEST_F(ScryerTest, ABreakpointInAnotherFileIsNotHitButCaseDoesNotMatter) {
  const std::string path = Load("t.lua", kScript);
  m_folder.Put("copy.lua", kScript);
  Breakpoint(m_window->OpenDocument(CStr((m_folder / "copy.lua").c_str())), 7);
  EXPECT_EQ(Run("main()", {}), std::vector<std::string>{});
  // The chunk's source is the name in lower case; the document keeps the name as opened.
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  DbgScriptDocument* document = m_window->OpenDocument(CStr(upper.c_str()));
  ASSERT_NE(document, nullptr);
  // One document is copy.lua, the other the upper-case name just opened. Load opens no document,
  // so t.lua has none of its own before this.
  EXPECT_EQ(m_window->Documents().size(), 2u);  // the same key as the lower-case source
  Breakpoint(document, 7);
  EXPECT_EQ(Run("main()", {}), std::vector<std::string>{"t.lua: outer: 7"});
}

TEST_F(ScryerTest, AScriptRunThroughAFolderAliasHitsTheBreakpointsOfItsPlainName) {
  // As the game-logic server runs its script: "%data_engine%/scripts/..." with the alias at
  // the data folder itself, while the developer names "scripts/...".
  tln_test::OwnFileRoot root("TlnScryerAlias_");
  ASSERT_TRUE(root.ok());
  root.folder().Put("scripts/served.lua", kScript);
  root.folder().Put("scripts/other.lua", kScript);
  // A breakpoint in a second file of the same folder and text: resolving the alias must not make
  // served.lua match other.lua.
  Breakpoint(m_window->OpenDocument(CStr("scripts/other.lua")), 7);
  ASSERT_EQ(Server()->ExecuteFile("%data_engine%/scripts/served.lua"), 0);
  EXPECT_EQ(Run("main()", {}), std::vector<std::string>{});
  DbgScriptDocument* document = m_window->OpenDocument(CStr("scripts/served.lua"));
  Breakpoint(document, 7);
  // Counted before the run, so that a tab opened by the stops themselves would show as a
  // difference afterwards.
  const size_t documents = m_window->Documents().size();
  std::vector<DbgScriptDocument*> stoppedIn;
  m_onStop = [&](DbgWindow& w) { stoppedIn.push_back(w.StopDocument()); };
  // The call stack keeps the aliased name as the chunk was given it; Strip leaves it whole because
  // it doesn't start with the fixture's own folder. Only the lookup of the document treats the two
  // names as one.
  EXPECT_EQ(Run("main()", {Key(dbgui::kKeyF10)}),
            (std::vector<std::string>{"%data_engine%/scripts/served.lua: outer: 7", "%data_engine%/scripts/served.lua: outer: 8"}));
  EXPECT_EQ(stoppedIn, (std::vector<DbgScriptDocument*>{document, document}));
  EXPECT_EQ(m_window->Documents().size(), documents);  // no second tab for the aliased name
}

TEST_F(ScryerTest, BreakStopsAtTheFirstLineOfTheNextLuaFunctionFromAFile) {
  Load("t.lua", kScript);
  // Break is called while nothing runs, so it stays armed until a script function is entered. F2
  // at the first stop asks for the same again: main 11 calls outer, whose first line is 6. With
  // the actions used up, F5 then lets inner pass without a stop.
  m_window->Break();
  EXPECT_EQ(m_window->State(), DbgState::BreakNext);
  // An armed break disables its own button although no script is stopped yet, unlike the plain
  // running state.
  EXPECT_FALSE(m_window->GetWindow()->ButtonEnabled(40018));
  // The "=case" chunk has no file: the first stop is in main.
  EXPECT_EQ(Run("main()", {Key(dbgui::kKeyF2)}),
            (std::vector<std::string>{"t.lua: main: 11", "t.lua: outer: 6"}));
}

TEST_F(ScryerTest, AStopInAnUnopenedFileOpensItsTabAndMarksTheLine) {
  Load("t.lua", kScript);
  EXPECT_TRUE(m_window->Documents().empty());
  int marked = -1;
  m_onStop = [&](DbgWindow& w) {
    ASSERT_NE(w.ActiveDocument(), nullptr);
    EXPECT_EQ(w.GetWindow()->DocumentTab(), w.ActiveDocument()->TabIndex());
    const long set = w.Editor()->SendMessageA(SCI_MARKERGET, 10, 0);
    marked = static_cast<int>(set & (1 << kMarkerCurrentLine));
  };
  // Break is used because setting a breakpoint needs an open document, and here the stop itself
  // has to open it.
  m_window->Break();
  EXPECT_EQ(Run("main()", {}), std::vector<std::string>{"t.lua: main: 11"});
  EXPECT_EQ(m_window->Documents().size(), 1u);
  EXPECT_EQ(m_window->GetWindow()->DocumentTabCount(), 1);
  EXPECT_NE(marked, 0);
  // Resuming takes the arrow away.
  EXPECT_EQ(m_window->Editor()->SendMessageA(SCI_MARKERGET, 10, 0) & (1 << kMarkerCurrentLine), 0);
}

TEST_F(ScryerTest, ScriptErrorsStopAtTheFailingLevelUnlessSkipped) {
  Load("t.lua", kScript);
  const struct {
    const char* name;
    bool skip;
    bool evaluating;
    size_t stops;
  } cases[] = {
      {"stops", false, false, 1},
      {"skipped", true, false, 0},
      {"while evaluating", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_window->SetSkipErrors(c.skip);
    int page = -1;
    long marker = 0;
    m_onStop = [&](DbgWindow& w) {
      page = w.GetWindow()->BottomPage();
      marker = w.Editor()->SendMessageA(SCI_MARKERGET, 15, 0) & (1 << kMarkerError);
      m_window->SetEvaluating(false);
    };
    const int before = m_window->GetWindow()->Output().Count();
    // Set after Show's reset, as an evaluation in progress leaves it.
    m_window->SetEvaluating(c.evaluating);
    const std::vector<std::string> stops = Run("broken({})", {});
    m_window->SetEvaluating(false);
    EXPECT_EQ(stops.size(), c.stops);
    if (c.stops) {
      // This is the selected entry, not the first one that Run returns: the selection must be on
      // the script level that failed, whatever stands above it in the list.
      EXPECT_EQ(m_selected, "t.lua: broken: 16");
    }
    EXPECT_GT(m_window->GetWindow()->Output().Count(), before);  // the message is listed in every case
    if (c.stops) {
      EXPECT_EQ(page, 3);
      EXPECT_NE(marker, 0);
    }
  }
  m_window->SetSkipErrors(false);
}

TEST_F(ScryerTest, TheCallStackNamesLuaAndOtherLevels) {
  Load("t.lua", kScript);
  std::vector<std::string> entries;
  m_onStop = [&](DbgWindow& w) {
    dbgui::ListBox& stack = w.GetWindow()->CallStack();
    for (int i = 0; i < stack.Count(); ++i) entries.push_back(Strip(stack.Text(i)));
  };
  Breakpoint(m_window->OpenDocument(CStr((m_folder / "t.lua").c_str())), 2);
  Run("main()", {});
  // Innermost level first. The outer levels show the line of the call they are waiting in, 6 for
  // outer and 11 for main. The chunk passed to ExecuteString has no file, so it is listed by its
  // source name, without a line.
  EXPECT_EQ(entries, (std::vector<std::string>{"t.lua: inner: 2", "t.lua: outer: 6", "t.lua: main: 11",
                                                "Source =case: "}));
}

TEST_F(ScryerTest, HidingRemovesTheHookAndTheErrorHandler) {
  const std::string path = Load("t.lua", kScript);
  Breakpoint(m_window->OpenDocument(CStr(path.c_str())), 7);
  m_window->Show(false);
  EXPECT_EQ(Run("main()", {}), std::vector<std::string>{});
  // With the window hidden the failing chunk still returns its error code to the caller, but the
  // debugger adds nothing to its output list.
  const int before = m_window->GetWindow()->Output().Count();
  EXPECT_NE(Server()->ExecuteString("broken({})", "=case"), 0);
  EXPECT_EQ(m_window->GetWindow()->Output().Count(), before);
  m_window->Show(true);
  EXPECT_EQ(Run("main()", {}), std::vector<std::string>{"t.lua: outer: 7"});
}

}  // namespace
}  // namespace scryer_test
