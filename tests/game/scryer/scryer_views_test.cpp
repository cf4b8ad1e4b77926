// The locals and watch views as the developer uses them: rows drawn with their indents and
// images, opened and closed by a click on the image, cells typed over in the edit box; the
// function list's tree and its choice; the images the debugger draws.
#include <set>

#include "tests/game/scryer/scryer_fixture.h"

namespace scryer_test {
namespace {

::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr const char* kScript =
    "function values()\n"                                    // 1
    "  local s, t = 'abc', { 10, 20, x = 'field' }\n"        // 2
    "  local v = CVector(1, 2.5, -3)\n"                      // 3
    "  values_seen = tostring(s) .. ',' .. tostring(t[2])\n"  // 4
    "end\n";                                                 // 5

// A row as "indent|image|texts...".
std::string Row(dbgui::ReportList& list, int row) {
  std::string out = std::to_string(list.Indent(row)) + "|" + std::to_string(list.Image(row));
  for (int c = 0; c < list.ColumnCount(); ++c) out += "|" + list.Text(row, c);
  return out;
}
std::vector<std::string> Rows(dbgui::ReportList& list) {
  std::vector<std::string> out;
  for (int r = 0; r < list.RowCount(); ++r) out.push_back(Row(list, r));
  return out;
}
// The table's address changes from run to run.
std::string Masked(std::string row) {
  const size_t at = row.find("table: ");
  if (at != std::string::npos) row = row.substr(0, at) + "table" + row.substr(row.find('|', at));
  return row;
}
std::vector<std::string> MaskedRows(dbgui::ReportList& list) {
  std::vector<std::string> out;
  for (const std::string& r : Rows(list)) out.push_back(Masked(r));
  return out;
}

class ScryerViewsTest : public ScryerTest {
 protected:
  void SetUp() override {
    ScryerTest::SetUp();
    Breakpoint(m_window->OpenDocument(CStr(Load("views.lua", kScript).c_str())), 4);
  }
  // Runs values() and, at its stop, the steps in turn: each step runs in the loop's turn after
  // the input the one before it posted; then the script resumes.
  std::string RunSteps(std::vector<std::function<void(DbgWindow&)>> steps) {
    m_steps = std::move(steps);
    m_onStop = [this](DbgWindow& w) { dbgui::PostCall([this, &w]() { Step(w, 0); }); };
    Run("values()", {[](DbgWindow&) {}});
    lua_getglobal(State(), "values_seen");
    const std::string seen = lua_tostring(State(), -1) ? lua_tostring(State(), -1) : "";
    lua_pop(State(), 1);
    return seen;
  }
  void Step(DbgWindow& w, size_t i) {
    if (i >= m_steps.size()) {
      dbgui::PostKey(*w.GetWindow(), false, dbgui::kKeyF5);
      return;
    }
    m_steps[i](w);
    dbgui::PostCall([this, &w, i]() { Step(w, i + 1); });
  }
  std::vector<std::function<void(DbgWindow&)>> m_steps;
  static dbgui::ReportList& Locals(DbgWindow& w) { return *w.LocalsView()->List(); }
  static dbgui::ReportList& Watches(DbgWindow& w) { return *w.WatchView()->List(); }
};

constexpr int kPlus = dbgui::kImagePlus, kMinus = dbgui::kImageMinus;
constexpr int kBranch = dbgui::kImageBranch, kLast = dbgui::kImageLastChild;

TEST_F(ScryerViewsTest, LocalsOpenAndCloseByTheirImage) {
  std::vector<std::string> before, opened, vector, closed;
  std::vector<std::string> titles;
  RunSteps({
      [&](DbgWindow& w) {
        for (int c = 0; c < Locals(w).ColumnCount(); ++c) titles.push_back(Locals(w).ColumnTitle(c));
        before = MaskedRows(Locals(w));
        dbgui::PostListClick(Locals(w), 1, 0, true);  // t
      },
      [&](DbgWindow& w) {
        opened = MaskedRows(Locals(w));
        dbgui::PostListClick(Locals(w), 5, 0, true);  // v, below t's three members
      },
      [&](DbgWindow& w) {
        vector = MaskedRows(Locals(w));
        dbgui::PostListClick(Locals(w), 1, 0, true);
        dbgui::PostListClick(Locals(w), 1, 1, false);  // a value cell is typed over, not toggled
      },
      [&](DbgWindow& w) {
        closed = MaskedRows(Locals(w));
        EXPECT_TRUE(Locals(w).EditShown());
        EXPECT_EQ(Locals(w).EditText().substr(0, 6), "table:");
        dbgui::PostEditText(Locals(w), "", dbgui::kKeyEscape);
      },
  });
  EXPECT_EQ(titles, (std::vector<std::string>{"Variable", "Value", "Type"}));
  const std::vector<std::string> top = {"0|-1|s|\"abc\"|string", "0|" + std::to_string(kPlus) + "|t|table|table",
                                        "0|" + std::to_string(kPlus) + "|v|" /* the vector's text */};
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[0], top[0]);
  EXPECT_EQ(before[1], top[1]);
  EXPECT_EQ(before[2].substr(0, top[2].size()), top[2]);
  ASSERT_EQ(opened.size(), 6u);
  EXPECT_EQ(opened[1], "0|" + std::to_string(kMinus) + "|t|table|table");
  // The members come in the table's order; the last of them ends the branch.
  EXPECT_EQ(opened[4].substr(0, 4), "1|" + std::to_string(kLast) + "|");
  EXPECT_EQ(opened[2].substr(0, 4), "1|" + std::to_string(kBranch) + "|");
  std::set<std::string> names;
  for (size_t i = 2; i < 5; ++i) names.insert(opened[i].substr(opened[i].find('|', 2) + 1));
  EXPECT_EQ(names, (std::set<std::string>{"[1]|10|number", "[2]|20|number", "x|\"field\"|string"}));
  ASSERT_EQ(vector.size(), 9u);
  EXPECT_EQ(vector[6], "1|" + std::to_string(kBranch) + "|x|1.000|float");
  EXPECT_EQ(vector[8], "1|" + std::to_string(kLast) + "|z|-3.000|float");
  ASSERT_EQ(closed.size(), 6u);  // t closed: its members hidden, v still open
  EXPECT_EQ(closed[1], top[1]);
  EXPECT_EQ(closed[3], "1|" + std::to_string(kBranch) + "|x|1.000|float");
}

TEST_F(ScryerViewsTest, TypingOverACellStoresItOrLeavesIt) {
  const struct {
    const char* name;
    int row;            // after t was opened
    int column;
    const char* typed;  // then Enter, or Escape for null
    const char* seen;
    const char* row0;
  } cases[] = {
      {"a local to nil", 0, 1, "  nil ", "nil,20", "0|-1|s|nil|nil"},
      {"Escape leaves the cell", 0, 1, nullptr, "abc,20", "0|-1|s|\"abc\"|string"},
      {"the name is not editable", 0, 0, "q", "abc,20", "0|-1|s|\"abc\"|string"},
      {"a bad text leaves the local", 0, 1, "= =", "abc,20", "0|-1|s|\"abc\"|string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string row0;
    bool shown = false;
    const std::string seen = RunSteps({
        [&](DbgWindow& w) { dbgui::PostListClick(Locals(w), c.row, c.column, false); },
        [&](DbgWindow& w) {
          shown = Locals(w).EditShown();
          if (shown) dbgui::PostEditText(Locals(w), c.typed ? c.typed : "zzz", c.typed ? dbgui::kKeyReturn : dbgui::kKeyEscape);
        },
        [&](DbgWindow& w) {
          EXPECT_FALSE(Locals(w).EditShown());
          row0 = Row(Locals(w), 0);
        },
    });
    EXPECT_EQ(shown, c.column == 1);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(row0, c.row0);
  }
}

TEST_F(ScryerViewsTest, AMemberTypedOverChangesTheTableInPlace) {
  std::string member;
  const std::string seen = RunSteps({
      [&](DbgWindow& w) { dbgui::PostListClick(Locals(w), 1, 0, true); },
      [&](DbgWindow& w) {
        for (int r = 2; r < 5; ++r)
          if (Locals(w).Text(r, 0) == "[2]") dbgui::PostListClick(Locals(w), r, 1, false);
        dbgui::PostEditText(Locals(w), "5", dbgui::kKeyReturn);
      },
      [&](DbgWindow& w) {
        for (int r = 0; r < Locals(w).RowCount(); ++r)
          if (Locals(w).Text(r, 0) == "[2]") member = Row(Locals(w), r);
      },
  });
  EXPECT_EQ(seen, "abc,5");
  EXPECT_EQ(member.substr(member.find("|[2]")), "|[2]|5|number");
}

TEST_F(ScryerViewsTest, WatchesAreTypedIntoTheLastRowAndOpenToTheirMembers) {
  std::vector<std::string> typed, opened, refused, cleared;
  bool enabledAtStop = false;
  RunSteps({
      [&](DbgWindow& w) {
        enabledAtStop = Watches(w).IsEnabled();
        w.SelectBottomTab(2);
        dbgui::PostListClick(Watches(w), 0, 0, false);
        dbgui::PostEditText(Watches(w), "t", dbgui::kKeyReturn);
      },
      [&](DbgWindow& w) {
        typed = MaskedRows(Watches(w));
        dbgui::PostListClick(Watches(w), 0, 0, true);
      },
      [&](DbgWindow& w) {
        opened = MaskedRows(Watches(w));
        dbgui::PostListClick(Watches(w), 4, 0, false);  // the empty row
        dbgui::PostEditText(Watches(w), "= =", dbgui::kKeyReturn);
      },
      [&](DbgWindow& w) {
        refused = MaskedRows(Watches(w));
        dbgui::PostListClick(Watches(w), 0, 0, false);
        dbgui::PostEditText(Watches(w), "", dbgui::kKeyReturn);  // the text stays selected: nothing typed
      },
      [&](DbgWindow& w) {
        // Typing blanks over it clears it: the row goes.
        dbgui::PostListClick(Watches(w), 0, 0, false);
        dbgui::PostEditText(Watches(w), " ", dbgui::kKeyReturn);
      },
      [&](DbgWindow& w) { cleared = MaskedRows(Watches(w)); },
  });
  EXPECT_TRUE(enabledAtStop);
  EXPECT_EQ(typed, (std::vector<std::string>{"0|" + std::to_string(kPlus) + "|t|table|table", "0|-1|||"}));
  ASSERT_EQ(opened.size(), 5u);
  EXPECT_EQ(opened[0], "0|" + std::to_string(kMinus) + "|t|table|table");
  EXPECT_EQ(opened[3].substr(0, 4), "1|" + std::to_string(kLast) + "|");
  EXPECT_EQ(refused, opened);  // a failing expression is refused: the row stays empty
  EXPECT_EQ(cleared, (std::vector<std::string>{"0|-1|||"}));
  // Resumed: disabled until the next stop.
  EXPECT_FALSE(Watches(*m_window).IsEnabled());
}

TEST(ScryerAccessPath, ItemsNameTheirWayFromTheLocalOrTheExpression) {
  TreeItem root, b, three, c;
  root.texts = {CStr("t")};
  b.texts = {CStr("b")};
  three.texts = {CStr("[3]")};
  c.texts = {CStr("c")};
  b.parent = &root;
  three.parent = &b;
  c.parent = &three;
  EXPECT_STREQ(DbgLocalVarView::AccessPath(&root).c_str(), "");
  EXPECT_STREQ(DbgLocalVarView::AccessPath(&b).c_str(), ".b");
  EXPECT_STREQ(DbgLocalVarView::AccessPath(&three).c_str(), ".b[3]");
  EXPECT_STREQ(DbgLocalVarView::AccessPath(&c).c_str(), ".b[3].c");
  EXPECT_STREQ(DbgWatchView::AccessPath(&root).c_str(), "t");
  EXPECT_STREQ(DbgWatchView::AccessPath(&c).c_str(), "t.b[3].c");
  // Keep the items from freeing each other: they are on the stack.
  root.child = b.child = three.child = nullptr;
}

TEST_F(ScryerTest, TheFunctionListShowsFoldersFilesAndFunctionsAndOpensTheChoice) {
  const std::string path = Load("lib/Tools.lua",
                                "function zeta() end\n"
                                "function Alpha()\n  return 1\nend\n"
                                "_G[1] = function() end\n"
                                "_G[2] = function() end\n");
  std::vector<std::string> rows;
  int functionRow = -1;
  dbgui::PostCall([&]() {
    EXPECT_TRUE(dbgui::TreeDialogRunning());
    rows = dbgui::TreeDialogRows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].find("Alpha : 2") != std::string::npos) functionRow = static_cast<int>(i);
    dbgui::TreeDialogSelect(functionRow);
    dbgui::TreeDialogButton(1);
  });
  m_window->OpenScript();
  EXPECT_FALSE(dbgui::TreeDialogRunning());
  // The file's own rows: its folder, the file, its functions sorted ignoring case.
  std::vector<std::string> own;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string text = rows[i].substr(rows[i].find_first_not_of(' '));
    if (text == "lib") {
      for (size_t j = i; j < rows.size() && j < i + 6; ++j) own.push_back(rows[j].substr(rows[i].size() - 3));
      break;
    }
  }
  // Sources are normalised, so the file shows as the engine names it.
  EXPECT_EQ(own, (std::vector<std::string>{"lib", "  tools.lua", "    [1] : 5", "    [2] : 6", "    Alpha : 2", "    zeta : 1"}));
  ASSERT_GE(functionRow, 0);
  DbgScriptDocument* active = m_window->ActiveDocument();
  ASSERT_NE(active, nullptr);
  EXPECT_TRUE(active->NameEquals(path.c_str()));
  const long caret = m_window->Editor()->SendMessageA(2008 /* SCI_GETCURRENTPOS */, 0, 0);
  EXPECT_EQ(m_window->Editor()->SendMessageA(2166 /* SCI_LINEFROMPOSITION */, static_cast<uintptr_t>(caret), 0), 1);

  // Cancel opens nothing.
  const size_t documents = m_window->Documents().size();
  dbgui::PostCall([]() { dbgui::TreeDialogButton(2); });
  m_window->OpenScript();
  EXPECT_EQ(m_window->Documents().size(), documents);
  Server()->ExecuteString("zeta = nil; Alpha = nil; _G[1] = nil; _G[2] = nil", "=cleanup");
}

TEST(ScryerImages, EveryImageIsDrawnApartOnAClearCorner) {
  ASSERT_TRUE(dbgui::Start());
  std::set<std::vector<uint8_t>> seen;
  const auto check = [&](const std::vector<uint8_t>& pixels, const std::string& name) {
    SCOPED_TRACE(name);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(dbgui::kImageSize * dbgui::kImageSize * 4));
    EXPECT_EQ(pixels[3], 0);  // the top-left pixel is clear
    int opaque = 0;
    for (size_t i = 3; i < pixels.size(); i += 4) opaque += pixels[i] > 128 ? 1 : 0;
    EXPECT_GT(opaque, 4);
    EXPECT_TRUE(seen.insert(pixels).second);
  };
  for (int i = 0; i < dbgui::kToolbarImageCount; ++i) check(dbgui::ToolbarImagePixels(i), "toolbar " + std::to_string(i));
  // The shared list's two tree lines differ only below the branch; the rest stand apart too.
  for (int i = 0; i < dbgui::kSharedImageCount; ++i) check(dbgui::SharedImagePixels(i), "shared " + std::to_string(i));
  EXPECT_TRUE(dbgui::ToolbarImagePixels(dbgui::kToolbarImageCount).empty());
  EXPECT_TRUE(dbgui::SharedImagePixels(-1).empty());
}

}  // namespace
}  // namespace scryer_test
