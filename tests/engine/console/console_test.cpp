/*
 * Exercises the console through its public calls: registration, the grammar of command lines, the
 * ring of printed lines, opening, events and typed input. What the console reports is read back
 * from two places: a RecordingHandler notes the calls made to it, and one listener for the whole
 * process collects the variables that were set. That list is shared between tests, so a test
 * empties it with TakeTold before the step it checks. Wrapping is tested twice, with cases written
 * by hand and against a reference ring that is fed the same random texts.
 */
#include "engine/console/ConsoleImp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/console/console_fixture.h"
#include "tests/engine/console/print_reference.h"

namespace {

using console_test::ConsoleFixture;
using console_test::Lines;
using tln::ConsoleImp;
using tln::CVar;

// Notes the calls it gets as text, "cmd <id> <line>" or "var <name> <line>", so that a test can
// compare them in order. `answer` decides what happens to a variable: with false the console
// leaves the value alone, with true it goes on and sets it.
class RecordingHandler : public tln::IConHandler {
 public:
  explicit RecordingHandler(bool answer = true) : answer(answer) {}
  int OnConsoleCommand(int id, tln::ConsoleArgs* args) override {
    calls.push_back("cmd " + std::to_string(id) + " " + args->GetText());
    return 0;
  }
  // Also called when the line names the variable without a value, so "/ht" is recorded as "var ht
  // ht".
  bool OnConsoleVariable(CVar* var, tln::ConsoleArgs* args) override {
    calls.push_back(std::string("var ") + var->GetName().c_str() + " " + args->GetText());
    return answer;
  }
  bool answer;
  std::vector<std::string> calls;
};

using Told = std::vector<std::pair<std::string, std::string>>;

// What the console told the game logic of the variables it set: a listener of the tests' own
// stands in for the game logic, installed on the first call. Any thread may set a variable.
std::mutex g_toldMutex;
Told g_told;

// A null name or value is recorded as "", since a std::string must not be built from a null
// pointer.
const char* RecordTold(const char* name, const char* value) {
  std::lock_guard<std::mutex> lock(g_toldMutex);
  g_told.emplace_back(name ? name : "", value ? value : "");
  return nullptr;
}

// Hands over what was recorded since the previous call and leaves the list empty. The first call
// also installs the listener, so a test has to call this before the sets it wants to see; earlier
// ones would be lost.
Told TakeTold() {
  static const bool installed = (ConsoleImp::SetVariableListener(&RecordTold), true);
  (void)installed;
  std::lock_guard<std::mutex> lock(g_toldMutex);
  Told out;
  out.swap(g_told);
  return out;
}

// ---- registration --------------------------------------------------------------------------

TEST(ConsoleRegistration, ListsStaySortedAndEqualNamesKeepTheirOrder) {
  ConsoleImp console;  // registration works before Init
  RecordingHandler first, second;
  console.RegisterCommand("b", 1, &first);
  console.RegisterCommand("a", 2, &first);
  console.RegisterCommand("B", 3, &first);
  console.RegisterCommand("a", 4, &second);
  const std::vector<CStr> names = console.GetCommandNames();
  // Names are ordered by character code, so "B" comes before "a". The two commands named "a" stay
  // separate entries in the order they were registered.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_STREQ(names[0].c_str(), "B");
  EXPECT_STREQ(names[1].c_str(), "a");
  EXPECT_STREQ(names[2].c_str(), "a");
  EXPECT_STREQ(names[3].c_str(), "b");
  // The result is a position in the sorted list, not an id: the commands named "a" have the ids 2
  // and 4.
  EXPECT_EQ(console.FindCommand("a"), 1);

  CVar z, y, y2;
  z.Init("z", "1", CVar::kInt, 1);
  y.Init("y", "2", CVar::kInt, 1);
  y2.Init("y", "3", CVar::kInt, 1);
  console.RegisterVariable(&z, nullptr);
  console.RegisterVariable(&y, &first);
  console.RegisterVariable(&y2, nullptr);
  ASSERT_EQ(console.GetVariables().size(), 3u);
  EXPECT_EQ(console.GetVariables()[0], &y);
  EXPECT_EQ(console.GetVariables()[1], &y2);
  EXPECT_EQ(console.GetVariables()[2], &z);
  EXPECT_EQ(console.FindVariable("y"), &y);
  EXPECT_EQ(y.GetHandler(), &first);
  EXPECT_EQ(z.GetHandler(), nullptr);

  // Removal goes by the variable's address, not by its name: y2 has the same name, stays
  // registered and is now the one found.
  console.UnregisterVariable(&y);
  EXPECT_EQ(console.FindVariable("y"), &y2);
  console.UnregisterVariable(&y);  // not registered any more: nothing
  EXPECT_EQ(console.GetVariables().size(), 2u);
  EXPECT_EQ(y.GetInt(), 2);
}

TEST(ConsoleRegistration, LoadedValuesReachVariablesRegisteredLater) {
  ConsoleImp console;
  // Loaded values wait in the console until a variable of that name is registered. The match is by
  // exact letter case, so "Late" keeps its 1, and the default given to Init is not replaced by the
  // loaded value.
  console.AddLoadedValue(CStr("late"), CStr("42"));
  console.AddLoadedValue(CStr("late"), CStr("99"));  // the first value of a name stays
  console.AddLoadedValue(CStr("ro"), CStr("7"));
  CVar late, other, ro;
  late.Init("late", "1", CVar::kInt, 1);
  other.Init("Late", "1", CVar::kInt, 1);
  ro.Init("ro", "1", CVar::kInt, CVar::kFlagReadOnly);
  console.RegisterVariable(&late, nullptr);
  console.RegisterVariable(&other, nullptr);
  console.RegisterVariable(&ro, nullptr);
  EXPECT_EQ(late.GetInt(), 42);
  EXPECT_STREQ(late.GetDefault(), "1");
  EXPECT_EQ(other.GetInt(), 1);
  EXPECT_EQ(ro.GetInt(), 7);  // loaded values are forced
}

// ---- the command-line grammar ------------------------------------------------------------

struct GrammarCase {
  const char* line;
  // Compared without the blanks that pad a line to its full width.
  Lines printed;
  std::vector<std::string> calls;
  // The value as it was typed, not as it was read: for "/c 10  20 30" the listener gets "10 20
  // 30", while the printed message shows the filled-in fourth part, 255.
  Told told;
};

TEST(ConsoleGrammar, CommandsVariablesAndMessages) {
  // A number takes only its first token, so "6 7" sets 6, while a text variable takes all of them
  // joined by single blanks. "dup" is both a command and a variable, and the command wins; of the
  // two commands named "twice" the one registered first runs. The lines with "%s%n" check that
  // typed text is never used as a print format.
  const GrammarCase cases[] = {
      {"/n 5", {"n changed to \"5\""}, {}, {{"n", "5"}}},
      {"/n", {"\"n\" = \"1\" default: \"1\""}, {}, {}},
      {"\\n 6 7", {"n changed to \"6\""}, {}, {{"n", "6"}}},
      {"/ro 5", {"ro is a read-only variable", "\"ro\" = \"1\" default: \"1\""}, {}, {}},
      {"/t a  b   c", {"t changed to \"a b c\""}, {}, {{"t", "a b c"}}},
      {"/c 10  20 30", {"c changed to \"10 20 30 255\""}, {}, {{"c", "10 20 30"}}},
      {"/h 5", {"\"h\" = \"1\" default: \"1\""}, {"var h h 5"}, {}},
      {"/ht 5", {"ht changed to \"5\""}, {"var ht ht 5"}, {{"ht", "5"}}},
      {"/ht", {"\"ht\" = \"1\" default: \"1\""}, {"var ht ht"}, {}},
      {"/dup 3", {}, {"cmd 7 dup 3"}, {}},
      {"/twice go", {}, {"cmd 1 twice go"}, {}},
      {"/zzz", {"No command or variable found"}, {}, {}},
      {"/N 5", {"No command or variable found"}, {}, {}},
      {"", {"No command or variable found"}, {}, {}},
      {"/%s%n%x", {"No command or variable found"}, {}, {}},
      {"/t %s%n", {"t changed to \"%s%n\""}, {}, {{"t", "%s%n"}}},
  };
  for (const GrammarCase& c : cases) {
    SCOPED_TRACE(c.line);
    // A new console and new variables for each case, so that a value set by one line cannot show
    // up in the output of the next.
    ConsoleImp console;
    console.Init(1024, 768);
    RecordingHandler refuses(false), allows(true), commands(true), other(true);
    CVar n, ro, t, col, h, ht, dup;
    n.Init("n", "1", CVar::kInt, 1);
    ro.Init("ro", "1", CVar::kInt, CVar::kFlagReadOnly);
    t.Init("t", "x", CVar::kText, 1);
    col.Init("c", "1 2 3 4", CVar::kColor, 1);
    h.Init("h", "1", CVar::kInt, 1);
    ht.Init("ht", "1", CVar::kInt, 1);
    dup.Init("dup", "1", CVar::kInt, 1);
    for (CVar* v : {&n, &ro, &t, &col, &dup}) console.RegisterVariable(v, nullptr);
    console.RegisterVariable(&h, &refuses);
    console.RegisterVariable(&ht, &allows);
    console.RegisterCommand("dup", 7, &commands);
    console.RegisterCommand("twice", 1, &commands);
    console.RegisterCommand("twice", 2, &other);
    // Drops what earlier cases or tests left behind, and makes sure the listener is in place
    // before the line runs.
    TakeTold();
    const int64_t mark = console.GetLastLine();

    console.ExecuteCommand(CStr(c.line));

    Lines printed;
    for (int64_t i = mark + 1; i <= console.GetLastLine(); ++i) printed.push_back(console_test::TrimRight(console.GetLine(i).c_str()));
    EXPECT_EQ(printed, c.printed);
    // The lists are joined handler by handler and not in order of time; that is enough because a
    // case here reaches at most one handler.
    std::vector<std::string> calls = refuses.calls;
    calls.insert(calls.end(), allows.calls.begin(), allows.calls.end());
    calls.insert(calls.end(), commands.calls.begin(), commands.calls.end());
    EXPECT_EQ(calls, c.calls);
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(TakeTold(), c.told);
    // Still 1 after "/dup 3", since the command took the line. The read-only variable and the one
    // whose handler refuses must not change either.
    EXPECT_EQ(dup.GetInt(), 1);
    EXPECT_EQ(ro.GetInt(), 1);
    EXPECT_EQ(h.GetInt(), 1);
  }
}

TEST(ConsoleSetVar, TellsTheGameLogicOnlyOfSetsCarriedOut) {
  ConsoleImp console;
  CVar n, ro;
  n.Init("n", "1", CVar::kInt, 1);
  ro.Init("ro", "1", CVar::kInt, CVar::kFlagReadOnly);
  RecordingHandler handler(false);
  console.RegisterVariable(&n, &handler);
  console.RegisterVariable(&ro, nullptr);
  TakeTold();

  console.SetVar("n", "8");
  console.SetVar("ro", "9");
  console.SetVar("none", "1");
  console.SetVar("", "1");
  console.SetVar(nullptr, "1");
  console.SetVar("n", nullptr);
  EXPECT_EQ(n.GetInt(), 8);  // "" keeps an int's value
  EXPECT_STREQ(n.GetText().c_str(), "");
  EXPECT_EQ(ro.GetInt(), 1);
  // Two entries for six calls: the read-only variable, the unknown name, the empty name and the
  // null name are not reported. The null value counts as "" and is reported.
  EXPECT_EQ(TakeTold(), (Told{{"n", "8"}, {"n", ""}}));
  EXPECT_TRUE(handler.calls.empty());  // SetVar does not ask the handler
}

// ---- the text ring -----------------------------------------------------------------------

TEST(ConsoleRing, LayoutFollowsTheScreenWidth) {
  // The line width is the screen width divided by 12, less 2, and the capacity is 65536 divided by
  // the line width, both rounded down. For 1024 that gives 85 - 2 = 83 and 65536 / 83 = 789. A
  // result below 1, as for 35 (2 - 2 = 0), falls back to 38, and a huge screen is limited to 65536
  // characters and a single line.
  struct Case {
    int width, lineWidth, capacity;
  } cases[] = {
      {1024, 83, 789}, {800, 64, 1024}, {35, 38, 1724}, {0, 38, 1724},
      {-500, 38, 1724}, {36, 1, 65536}, {2147483647, 65536, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ConsoleImp console;
    EXPECT_EQ(console.Init(c.width, 768), c.capacity - 1);
    EXPECT_EQ(console.GetLineWidth(), c.lineWidth);
    EXPECT_EQ(console.GetLineCapacity(), c.capacity);
    // The ring starts out full of blank lines, so the first printed text goes to the line numbered
    // `capacity`.
    EXPECT_EQ(console.GetLastLine(), c.capacity - 1);
    EXPECT_EQ(console.GetViewLine(), c.capacity - 1);
    EXPECT_EQ(console.GetState(), ConsoleImp::kStateClosed);
    EXPECT_FLOAT_EQ(console.GetScreenSizeFraction(), 0.5f);
    console.Print(CStr("some words to print\n"));
    if (c.lineWidth >= 19) {
      EXPECT_EQ(console.GetLastLine(), c.capacity);
      EXPECT_EQ(console_test::TrimRight(console.GetLine(c.capacity).c_str()), "some words to print");
    } else {
      EXPECT_EQ(console.GetLastLine(), c.capacity - 1 + 20);  // a line per character, then the line feed's
    }
  }
}

TEST_F(ConsoleFixture, ResizeKeepsTheNewestLinesCut) {
  // 789 full lines of 83 characters, each line its own word.
  std::vector<std::string> lines;
  for (int i = 0; i < 789; ++i) {
    char head[8];
    std::snprintf(head, sizeof head, "%03d", i);
    // Three digits and 80 letters fill a line exactly. No line feed is needed: the next print
    // finds the line full and starts a new one.
    lines.push_back(head + std::string(80, static_cast<char>('a' + i % 26)));
    console->Print(CStr(lines.back().c_str()));
  }
  ASSERT_EQ(console->GetLine(console->GetLastLine()).c_str(), lines.back());
  EXPECT_EQ(console->Resize(800, 600), 1023);
  EXPECT_EQ(console->GetLineWidth(), 64);
  EXPECT_EQ(console->GetLineCapacity(), 1024);
  EXPECT_EQ(console->GetLastLine(), 1023);
  EXPECT_EQ(console->GetViewLine(), 1023);
  for (int i = 0; i < 789; ++i) {
    // The wider ring holds 1024 lines for the 789 old ones, so these move to the end, from 1024 -
    // 789 = 235 on, cut to 64 characters. The lines before them are blank.
    ASSERT_EQ(std::string(console->GetLine(235 + i).c_str()), lines[static_cast<size_t>(i)].substr(0, 64)) << i;
  }
  for (int i = 0; i < 235; ++i) ASSERT_EQ(std::string(console->GetLine(i).c_str()), std::string(64, ' ')) << i;

  // The same line width again changes nothing, not even the numbering.
  console->Print(CStr("tail"));
  const int64_t last = console->GetLastLine();
  // 803 / 12 is 66, and less 2 that is the 64 already in use. The result is then 66, where a real
  // change gave the last line's number.
  EXPECT_EQ(console->Resize(803, 600), 66);
  EXPECT_EQ(console->GetLastLine(), last);
  EXPECT_EQ(console_test::TrimRight(console->GetLine(last).c_str()), "tail");
}

TEST_F(ConsoleFixture, ResizeKeepsTheColumn) {
  // Without a line feed the column stays at 3, and the text printed after the resize has to
  // continue there.
  console->Print(CStr("abc"));
  console->Resize(800, 600);
  console->Print(CStr("def\n"));
  EXPECT_EQ(console_test::TrimRight(console->GetLine(console->GetLastLine()).c_str()), "abcdef");

  // Past the end of a narrower line the next text starts a line of its own.
  console->Print(CStr(std::string(60, 'x').c_str()));
  console->Resize(300, 600);  // W 23
  console->Print(CStr("yz\n"));
  EXPECT_EQ(console_test::TrimRight(console->GetLine(console->GetLastLine()).c_str()), "yz");
}

TEST(ConsolePrint, WrapsBreaksAndRewritesLines) {
  // How a long word breaks at width 8: of the 12 letters in "abcdefghijkl" five are written, then
  // the remaining 7 are shorter than a line but do not fit in the 3 places left, so they move to
  // the next line. With 8 letters left, one letter earlier, nothing moves yet.
  struct Case {
    std::vector<const char*> prints;
    Lines lines;
  } cases[] = {
      {{"abc", "def\n"}, {"abcdef"}},
      {{"hello\rxy\n"}, {"xy"}},
      {{"hello\r", "xy\n"}, {"xy"}},
      {{"aaaa bbbbb\n"}, {"aaaa", "bbbbb"}},
      // A word longer than W: once the rest of it fits a line, the rest goes to a new one.
      {{"abcdefghijkl\n"}, {"abcde", "fghijkl"}},
      {{"abcdefghijklmnopqrs\n"}, {"abcdefgh", "ijkl", "mnopqrs"}},
      {{"ab abcdefghijkl\n"}, {"ab abcde", "fghijkl"}},
      {{"a\tb\n"}, {"a    b"}},
      {{"\tx\n"}, {"    x"}},
      {{"a\t\tb\n"}, {"a    b"}},
      {{"ab\t\t", "c\n"}, {"abc"}},
      {{"\n\n"}, {"", ""}},
      {{"12345678\n"}, {"12345678", ""}},
      {{"abcdef\xC3\xA9gh\n"}, {"abcdef\xC3\xA9", "gh"}},
  };
  // Other rules in the table: a carriage return blanks the line as well as going back to its
  // start, so "xy" leaves nothing of "hello". Two tabs in a row give the same four blanks as one,
  // and tabs ending a print give none. High bytes end a word; taken as one word of ten,
  // "abcdef\xC3\xA9gh" would have broken after "abc".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prints[0]);
    ConsoleImp console;
    console.Init(120, 100);  // W 8
    ASSERT_EQ(console.GetLineWidth(), 8);
    const int64_t mark = console.GetLastLine();
    for (const char* p : c.prints) console.Print(CStr(p));
    Lines lines;
    for (int64_t i = mark + 1; i <= console.GetLastLine(); ++i) lines.push_back(console_test::TrimRight(console.GetLine(i).c_str()));
    EXPECT_EQ(lines, c.lines);
  }
}

// Until Init has laid out the ring, printing and scrolling do nothing, a line reads as empty, and
// the console refuses to open.
TEST(ConsolePrint, NothingBeforeInit) {
  ConsoleImp console;
  console.Print(CStr("lost\n"));
  console.ScrollUp(3);
  EXPECT_EQ(console.GetLastLine(), 0);
  EXPECT_EQ(console.GetViewLine(), 0);
  EXPECT_STREQ(console.GetLine(0).c_str(), "");
  EXPECT_FALSE(console.Show(true));
  EXPECT_FALSE(console.Toggle());
  EXPECT_FALSE(console.IsOpen());
}

TEST_F(ConsoleFixture, ViewFollowsOutputOnlyFromTheLastLine) {
  console->Print(CStr("a\n"));
  EXPECT_EQ(console->GetViewLine(), console->GetLastLine());
  // Once the view is off the last line it keeps its line number while new lines arrive, so a
  // reader's place does not move.
  console->ScrollUp(3);
  const int64_t view = console->GetViewLine();
  EXPECT_EQ(view, console->GetLastLine() - 3);
  console->Print(CStr("b\n"));
  EXPECT_EQ(console->GetViewLine(), view);
  // Scrolling down stops at the last line, however large the step.
  console->ScrollDown(1000);
  EXPECT_EQ(console->GetViewLine(), console->GetLastLine());
  console->ScrollUp(5000);  // no lower limit
  EXPECT_EQ(console->GetViewLine(), console->GetLastLine() - 5000);
  console->ScrollToEnd();
  EXPECT_EQ(console->GetViewLine(), console->GetLastLine());
  console->SetDrawnHeight(384);
  console->ScrollToStart();
  EXPECT_EQ(console->GetViewLine(), 384 / 14 + 789 - 5);
}

TEST_F(ConsoleFixture, ClearTextBlanksTheRingOnly) {
  // The last piece has no line feed, so the column is 3 when the ring is cleared. Both the line
  // number and the column survive, which is why "ee" later appears behind three blanks on the same
  // line.
  console->Print(CStr("one\ntwo\nthr"));
  const int64_t last = console->GetLastLine();
  const int column = console->GetColumn();
  console->ClearText();
  EXPECT_EQ(console->GetLastLine(), last);
  EXPECT_EQ(console->GetColumn(), column);
  for (int64_t n = last - 788; n <= last; ++n) ASSERT_EQ(console_test::TrimRight(console->GetLine(n).c_str()), "");
  console->Print(CStr("ee\n"));
  EXPECT_EQ(console_test::TrimRight(console->GetLine(last).c_str()), "   ee");
}

// ---- opening, size and events ------------------------------------------------------------

TEST_F(ConsoleFixture, ShowToggleAndScreenSize) {
  EXPECT_FALSE(console->IsOpen());
  EXPECT_TRUE(console->Toggle());
  EXPECT_TRUE(console->IsOpen());
  // The result tells that the switch was carried out, not whether the console is now open: closing
  // gives true as well.
  EXPECT_TRUE(console->Toggle());
  EXPECT_FALSE(console->IsOpen());
  EXPECT_TRUE(console->Show(true));
  EXPECT_EQ(console->GetState(), ConsoleImp::kStateOpen);
  EXPECT_TRUE(console->Show(false));
  EXPECT_EQ(console->GetState(), ConsoleImp::kStateClosed);

  // The fraction is kept between 0.2 and 1. NaN is in the table because every ordered comparison
  // with it is false, so a plain limit check could let it through; it has to end up as 0.2.
  const struct {
    float in, out;
  } sizes[] = {{0.1f, 0.2f}, {1.5f, 1.0f}, {0.7f, 0.7f}, {-3.0f, 0.2f}, {NAN, 0.2f}, {INFINITY, 1.0f}};
  for (const auto& s : sizes) {
    console->SetScreenSize(s.in);
    EXPECT_FLOAT_EQ(console->GetScreenSizeFraction(), s.out) << s.in;
  }
  console->SetOverlay(true);
  console->SetOverlayLines(9);
  EXPECT_TRUE(console->GetOverlay());
  EXPECT_EQ(console->GetOverlayLines(), 9);
}

TEST_F(ConsoleFixture, OnEventFollowsItsTable) {
  // Gives the wheel events room in both directions; from the last line a step down would have no
  // effect.
  console->ScrollUp(100);
  const int64_t view = console->GetViewLine();
  // The rows run in order on one console, so the open state, the input text and the view carry
  // over from row to row. For type 15 the low 16 bits of p2 are a signed count of lines to scroll
  // up: 0x10003 gives 3, and 0xFFFF gives -1, one line down. Types 2 and 1 give 0 and change
  // nothing.
  struct Case {
    int type;
    intptr_t p1, p2;
    int result;
    bool open;
    // Measured from the view before the first row, not from the row before: after -1, down one is
    // 0, up three is -3, and down two is -1.
    int64_t viewDelta;
    const char* input;
  } cases[] = {
      {6, 0, 0, 1, true, 0, ""},
      {5, 0, 0, 1, false, 0, ""},
      {7, 'q' | (0x10 << 24), 0, 1, false, 0, "q"},
      {7, 0x10000 | 'r', 0, 1, false, 0, "qr"},  // only the low 16 bits are the code
      {8, 's', 0, 1, false, 0, "qr"},
      {15, 0, 1, 1, false, -1, "qr"},
      {15, 0, 0xFFFF, 1, false, 0, "qr"},  // -1: down one line
      {15, 0, 0x10003, 1, false, -3, "qr"},
      {15, 0, -2, 1, false, -1, "qr"},
      {2, 0, 0, 0, false, -1, "qr"},
      {1, 0, 0, 0, false, -1, "qr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    tln::AppEvent e;
    e.type = c.type;
    e.p1 = c.p1;
    e.p2 = c.p2;
    EXPECT_EQ(console->OnEvent(e), c.result);
    EXPECT_EQ(console->IsOpen(), c.open);
    EXPECT_EQ(console->GetViewLine() - view, c.viewDelta);
    EXPECT_STREQ(console->GetInputText().c_str(), c.input);
  }
}

TEST_F(ConsoleFixture, InputLineTypesAndSubmits) {
  CVar n;
  n.Init("n", "1", CVar::kInt, 1);
  console->RegisterVariable(&n, nullptr);
  TakeTold();
  // The cursor is put at the end, behind the 2.
  Type("/n 2", 4);  // whatever is on the line is submitted first
  // The two high bytes are dropped, so "/n 15" is what gets entered. The literal is split before
  // the 5 because a hex escape takes in all hex digits that follow it.
  EXPECT_EQ(console->InputLine(CStr("/n 1\xC3\xA9" "5")), 1);
  EXPECT_EQ(n.GetInt(), 15);
  EXPECT_EQ(TakeTold(), (Told{{"n", "2"}, {"n", "15"}}));
  EXPECT_STREQ(console->GetInputText().c_str(), "");

  Mark();
  // The \x04 in the middle ends the first command as a line break would, so two lines are entered
  // by one call.
  console->InputLine(CStr("/n 3\x04/n 4"));
  EXPECT_EQ(n.GetInt(), 4);
  // The blank first line is the echo of the empty input line, which is submitted before the new
  // text.
  EXPECT_EQ(Printed(), (Lines{"", "/n 3", "n changed to \"3\"", "/n 4", "n changed to \"4\""}));

  // Typed lines enter the history; ExecuteCommand does not.
  console->ExecuteCommand(CStr("/n 7"));
  console->ProcessKey(tln::keys::kUp);
  EXPECT_STREQ(console->GetInputText().c_str(), "/n 4");

  // The line keeps at most 255 characters.
  console->ProcessKey(tln::keys::kEscape);
  // 402 characters are typed, more than the line can hold; the history recalls the shortened line.
  console->InputLine(CStr(("/t" + std::string(400, 'x')).c_str()));
  console->ProcessKey(tln::keys::kUp);
  EXPECT_EQ(console->GetInputText().Length(), 255);
}

}  // namespace

namespace {

// Random texts of words, blanks, tabs, line breaks and high bytes, printed in pieces at
// several line widths: the ring, the line numbers and the column match the rules applied
// one character at a time.
TEST(ConsolePrint, MatchesTheRulesCharacterByCharacter) {
  // Blank is listed twice to make it more frequent. There is no zero byte, because it would end
  // the text for the console, which gets a C string, but not for the reference, which gets the
  // whole std::string.
  const char alphabet[] = {'a', 'b', 'c', ' ', ' ', '\n', '\r', '\t', '\xC3', '!', '~', 'x', 'y', '\x7f', '\x01'};
  uint32_t seed = 12345;
  // A small generator with a fixed seed, so that a failing round gives the same texts again on the
  // next run. Unsigned arithmetic wraps without undefined behaviour, and the upper bits are used
  // because the low bits of such a generator repeat quickly.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int width : {1, 2, 3, 5, 8, 13, 83}) {
    for (int round = 0; round < 150; ++round) {
      SCOPED_TRACE(std::to_string(width) + "/" + std::to_string(round));
      tln::ConsoleImp console;
      // The layout rule turned round: for width 8 the screen is 120 wide, and 120 / 12 - 2 is 8
      // again.
      console.Init((width + 2) * 12, 100);
      ASSERT_EQ(console.GetLineWidth(), width);
      console_test::ReferenceRing reference(width);
      // Between one and five prints of at most 59 characters. The pieces end anywhere, even inside
      // a word, so the column has to carry over from print to print correctly.
      const int prints = 1 + static_cast<int>(next() % 5);
      for (int p = 0; p < prints; ++p) {
        std::string text;
        const int n = static_cast<int>(next() % 60);
        // Long words now and then.
        const bool words = next() % 3 == 0;
        // In a text of words about three characters in four are 'w', which makes words longer than
        // the narrow lines and so reaches the rule that breaks them.
        for (int k = 0; k < n; ++k) text += words && next() % 4 ? 'w' : alphabet[next() % sizeof alphabet];
        console.Print(CStr(text.c_str()));
        reference.Print(text);
      }
      // Asserted rather than expected: after the first difference the rest of the ring would only
      // repeat it, and the trace already names the width and the round.
      ASSERT_EQ(console.GetLastLine(), reference.L);
      ASSERT_EQ(console.GetViewLine(), reference.V);
      ASSERT_EQ(console.GetColumn(), reference.column);
      // Lines before the one the ring started with stay blank in both.
      for (int64_t line = std::max(reference.L - reference.C + 1, reference.C - 2); line <= reference.L; ++line) {
        ASSERT_EQ(std::string(console.GetLine(line).c_str()), reference.Line(line)) << line;
      }
    }
  }
}

}  // namespace
