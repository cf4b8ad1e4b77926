/*
 * Feeds key codes to the console's input line and checks the text and cursor that come out,
 * together with scrolling, history, the clipboard, completion and the running of script lines. An
 * editing test puts a line and cursor in place with Type, sends a code through ProcessKey and
 * compares the outcome in Expect; tables hold one row per case. A code is a key in the low bits
 * with modifier bits above it, so 0x8019 is key 25 with left Ctrl. The script server and the
 * clipboard belong to the kernel rather than to a test, so the script state is reset after each
 * test and the clipboard is filled just before it is used.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/ConsoleImp.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "tests/engine/console/console_fixture.h"

namespace {

using console_test::ConsoleFixture;
using console_test::Lines;

class LineEditor : public ConsoleFixture {
 protected:
  // Script globals and the last error live in the kernel's script server, beyond the end of a
  // test. A leftover "ran" would be picked up by the next script that appends to it, and a
  // leftover completion function would answer for a test that expects none.
  void TearDown() override {
    tln::ScriptServer* server = g_Kernel->GetScriptServer();
    server->ExecuteString("ran = nil; _GET_MOST_APPROPRIATE_GLOBAL_NAME = nil", "cleanup");
    server->SetLastError(tln::ScriptError());
  }

  // Both checks are non-fatal, so a wrong text does not hide a wrong cursor and a table goes on to
  // its next row. A failure is reported at these lines; the caller's SCOPED_TRACE, where there is
  // one, tells which row it was.
  void Expect(const std::string& line, int cursor) {
    EXPECT_EQ(std::string(console->GetInputText().c_str()), line);
    EXPECT_EQ(console->GetCursor(), cursor);
  }
};

// Covers edits at both ends of the line as well as in the middle. Word moves stop at the start of
// a word, with the dot as a separator: in "foo bar.baz" the cursor goes from 11 to 8 ("baz"), then
// to 4 ("bar"). Code 0x10062 has 'b' in its low 16 bits and still inserts nothing, so a code must
// not be cut down to 16 bits.
TEST_F(LineEditor, EveryKeyRow) {
  // As long as the line may get: 'y' at 255 is dropped, while full.substr(1) has 254 characters
  // and takes one more.
  const std::string full(255, 'x');
  struct Case {
    std::string line;
    int cursor;
    int code;
    // The row for code 127 writes its literal in two pieces because a hex escape takes in every
    // hex digit that follows; in one piece the 'c' would become part of the escape.
    std::string after;
    int afterCursor;
  } cases[] = {
      {"abc", 2, 1, "", 0},                          // Escape clears
      {"abc", 2, 2, "ac", 1},                        // Backspace
      {"abc", 0, 2, "abc", 0},
      {"abc", 1, 31, "ac", 1},                       // Delete
      {"abc", 3, 31, "abc", 3},
      {"abc", 0, 25, "abc", 0},                      // Left
      {"abc", 2, 25, "abc", 1},
      {"abc", 1, 26, "abc", 2},                      // Right
      {"abc", 3, 26, "abc", 3},
      {"abc", 2, 23, "abc", 0},                      // Home
      {"abc", 1, 24, "abc", 3},                      // End
      {"foo bar.baz", 11, 0x8019, "foo bar.baz", 8}, // word left
      {"foo bar.baz", 8, 0x4019, "foo bar.baz", 4},
      {"foo bar", 1, 0x8019, "foo bar", 0},
      {"foo bar", 0, 0x8019, "foo bar", 0},
      {"foo bar", 0, 0x801A, "foo bar", 4},          // word right
      {"foo bar", 4, 0x801A, "foo bar", 7},
      {"foo bar", 4, 0x401A, "foo bar", 4},          // right Ctrl + Right: no row
      {"ac", 1, 'b', "abc", 2},
      {"ac", 1, 0x2000 | 'B', "aBc", 2},             // Shift is reduced to the key
      {"ac", 1, 0x1000 | '~', "a~c", 2},
      {"ac", 1, 127, "a\x7f" "c", 2},
      {"ac", 1, 0x8000 | 'b', "ac", 1},              // Ctrl + letter
      {"ac", 1, 0x0800 | 'b', "ac", 1},              // Alt makes the code differ
      {"ac", 1, 22, "ac", 1},                        // Insert alone
      {"ac", 1, 0x401D, "ac", 1},                    // scrolling leaves the line
      {"ac", 1, 0x201D, "ac", 1},
      {"ac", 1, 200, "ac", 1},
      {"ac", 1, 0xFFE1, "ac", 1},                    // a byte from 128 up, as InputLine gives it
      {"ac", 1, 0x10062, "ac", 1},                   // not a 16-bit code
      {"ac", 1, -1, "ac", 1},
      {full, 255, 'y', full, 255},                   // at most 255 characters
      {full.substr(1), 0, 'y', "y" + full.substr(1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " on \"" + c.line.substr(0, 20) + "\"");
    Type(c.line, c.cursor);
    // Confirms the starting point, so that a wrong cursor afterwards can be blamed on the key.
    // Being an ASSERT, it ends the whole test and not just the row.
    ASSERT_EQ(console->GetCursor(), c.cursor);
    console->ProcessKey(c.code);
    Expect(c.after, c.afterCursor);
  }
}

// The start is 50 lines above the end, 788 - 50 = 738. Plain 29 and 30 move by 2 (736, 740), and
// with 0x4000 by 10 (728, 748). Adding 0x2000 to that brings the step back to 2 (0x601D gives
// 736), and 0x801D does not move the view.
TEST_F(LineEditor, ScrollRows) {
  struct Case {
    int code;
    int64_t view;
  } cases[] = {
      {29, 736},     {30, 740},     {0x201D, 736}, {0x101E, 740}, {0x601D, 736},
      {0x401D, 728}, {0x401E, 748}, {0x801D, 738}, {0x4017, 784}, {0x4018, 788},
  };
  for (const Case& c : cases) {
    // Each row starts from the same view, otherwise its expected number would depend on the rows
    // before it.
    console->ScrollToEnd();
    console->ScrollUp(50);
    ASSERT_EQ(console->GetViewLine(), 738);
    console->ProcessKey(c.code);
    EXPECT_EQ(console->GetViewLine(), c.view) << c.code;
  }
}

TEST_F(LineEditor, HistoryOnAFreshConsole) {
  Type("abc", 3);
  console->ProcessKey(tln::keys::kDown);  // not browsing: nothing
  Expect("abc", 3);
  console->ProcessKey(tln::keys::kUp);  // the empty oldest slot
  Expect("", 0);
}

TEST_F(LineEditor, HistoryBrowsesSubmittedLines) {
  for (const char* line : {"one", "two"}) {
    // The cursor is at 0 on Enter, yet the whole line is stored; a recalled line gets its cursor
    // at the end.
    Type(line, 0);
    console->ProcessKey(tln::keys::kEnter);
  }
  // The steps form one sequence and depend on their order. A third Up goes past "one" to an empty
  // slot, and Down from the newest line keeps the text "two" but sets the cursor to 0, where it
  // stays on a further Down.
  const struct {
    int key;
    const char* line;
    int cursor;
  } steps[] = {
      {tln::keys::kUp, "two", 3},   {tln::keys::kUp, "one", 3},   {tln::keys::kUp, "", 0},
      {tln::keys::kDown, "one", 3}, {tln::keys::kDown, "two", 3}, {tln::keys::kDown, "two", 0},
      {tln::keys::kDown, "two", 0},
  };
  for (const auto& s : steps) {
    console->ProcessKey(s.key);
    Expect(s.line, s.cursor);
  }
}

// Submits 33 lines, l0 to l32. Browsing back ends at l2, so l0 and l1 have been dropped and l2 to
// l32 remain, which is 31 lines.
TEST_F(LineEditor, HistoryKeepsThirtyOneLines) {
  for (int i = 0; i <= 32; ++i) {
    Type("l" + std::to_string(i), 0);
    console->ProcessKey(tln::keys::kEnter);
  }
  console->ProcessKey(tln::keys::kUp);
  Expect("l32", 3);
  // More steps than there are lines, to show that Up stops at the oldest one and does not wrap
  // round to the newest.
  for (int i = 0; i < 40; ++i) console->ProcessKey(tln::keys::kUp);
  Expect("l2", 2);
}

// Copying takes the whole line wherever the cursor is. Pasting inserts at the cursor up to and
// including the first control character: "first\nsecond" at 1 in "ab" adds six characters and
// leaves the cursor at 7. It also stops at 255 characters, so a line of 250 takes only "01234".
TEST_F(LineEditor, CopyAndPaste) {
  Type("abc", 1);
  g_Kernel->SetClipboardText("");
  console->ProcessKey(0x8000 | 'c');
  EXPECT_STREQ(g_Kernel->GetClipboardText().c_str(), "abc");
  // Emptied again, or the text from the first copy would let the second check pass.
  g_Kernel->SetClipboardText("");
  console->ProcessKey(0xA016);  // Ctrl + Shift + Insert copies
  EXPECT_STREQ(g_Kernel->GetClipboardText().c_str(), "abc");

  struct Case {
    const char* clip;
    int code;
    std::string line;
    int cursor;
    std::string after;
    int afterCursor;
  } cases[] = {
      {"first\nsecond", 0x8076, "ab", 1, "afirst\nb", 7},
      {"first\nsecond", 0x4076, "ab", 1, "afirst\nb", 7},
      {"x\ry", 0x2016, "ab", 2, "abx\r", 4},
      {"q\bw", 0x1016, "", 0, "q\b", 2},
      {"plain", 0x8076, "ab", 0, "plainab", 5},
      {"", 0x8076, "ab", 1, "ab", 1},
      {"0123456789", 0x8076, std::string(250, 'x'), 250, std::string(250, 'x') + "01234", 255},
      {"0123456789", 0x8076, std::string(255, 'x'), 3, std::string(255, 'x'), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    g_Kernel->SetClipboardText(c.clip);
    Type(c.line, c.cursor);
    console->ProcessKey(c.code);
    Expect(c.after, c.afterCursor);
  }
}

// A single match is written out with a leading slash and a trailing space: "conDu" becomes
// "/conDump " with the cursor at 9. Arguments are joined again with single spaces, so "a  b" turns
// into "a b ". With several matches the typed prefix and the names are printed, and an unknown
// name only moves the cursor to its end.
TEST_F(LineEditor, NameCompletion) {
  tln::CVar var;
  var.Init("conVar", "1", tln::CVar::kInt, 1);
  struct Case {
    const char* line;
    int code;
    const char* after;
    int cursor;
    Lines printed;
  } cases[] = {
      {"/con", 3, "/con", 4,
       {"con", "    conCVarList", "    conClear", "    conCmdList", "    conDebug", "    conDump", "    conExec",
        "    conScript", "    conVar"}},
      {"/conDu", 3, "/conDump ", 9, {}},
      {"conDu", 3, "/conDump ", 9, {}},
      {"\\conDu", 3, "/conDump ", 9, {}},
      {"/conDu a  b", 3, "/conDump a b ", 13, {}},
      {"/conC", 3, "/conC", 5, {"conC", "    conCVarList", "    conClear", "    conCmdList"}},
      {"/conV", 3, "/conVar ", 8, {}},
      {"/zzz abc", 3, "/zzz abc", 4, {}},
      {"", 3, "/con", 4,
       {"con", "    conCVarList", "    conClear", "    conCmdList", "    conDebug", "    conDump", "    conExec",
        "    conScript", "    conVar"}},
      {"/conDu", 0x8003, "/conDump ", 9, {}},
      {"", 0x8003, "", 0, {}},
  };
  console->RegisterVariable(&var, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Type(c.line, 0);
    // Sets the point from which Printed collects, so a row sees only its own output.
    Mark();
    console->ProcessKey(c.code);
    Expect(c.after, c.cursor);
    EXPECT_EQ(Printed(), c.printed);
  }
  // The variable is a local whose address was given to the console, so it is taken out before it
  // goes away. The loop uses only EXPECT checks; an ASSERT there could return before this line.
  console->UnregisterVariable(&var);
}

// The value of the global "ran" as text ("" when it is not a string).
std::string Ran() {
  lua_State* L = tln::ScriptServer::GetState();
  lua_getglobal(L, "ran");
  // The pointer belongs to the Lua value, so the text is copied while that value is still on the
  // stack. The pop then leaves the stack as it was.
  const char* s = lua_tostring(L, -1);
  std::string text = s ? s : "";
  lua_pop(L, 1);
  return text;
}

// "once,twice" shows that each line ran exactly once and that globals last from one line to the
// next.
TEST_F(LineEditor, ScriptLinesRunAsConsoleStrings) {
  console->InputLine(CStr("ran = (ran or '') .. 'once'"));
  console->InputLine(CStr("ran = ran .. ',twice'"));
  EXPECT_EQ(Ran(), "once,twice");
  Mark();
  console->InputLine(CStr("x()"));
  EXPECT_EQ(Printed(), (Lines{"", "x()", "(console_string @ 1): run-time script error",
                              "[string \"console_string\"]:1: attempt to call global `x' (a nil value)"}));

  // An error set by hand shows how the text is put together: call name and line, the wording for
  // the code, then the message. Code 42 has no wording, so that place stays empty.
  tln::ScriptError error;
  error.callName = CStr("console_string");
  error.line = 1;
  error.message = CStr("attempt to call a nil value");
  g_Kernel->GetScriptServer()->SetLastError(error);
  EXPECT_STREQ(tln::ConsoleImp::ScriptErrorText(7).c_str(),
               "(console_string @ 1): no such function\nattempt to call a nil value");
  EXPECT_STREQ(tln::ConsoleImp::ScriptErrorText(42).c_str(), "(console_string @ 1): \nattempt to call a nil value");
}

// The word at the cursor goes to a script function, and a single string result replaces it:
// "a+pri" passes "pri" and becomes "a+printTable". A missing function, two results or a number
// leave the line as it was. A result of 300 characters is cut to 253 after "a+", which makes 255.
TEST_F(LineEditor, ScriptNameCompletion) {
  struct Case {
    std::string line;
    int cursor;
    std::string results;  // what the script function returns; none: the function is missing
    std::string word;     // what the script function is given
    std::string after;
    int afterCursor;
  } cases[] = {
      {"a+pri", 5, "'printTable'", "pri", "a+printTable", 12},
      {"pri(1)", 1, "'printTable'", "pri", "printTable(1)", 10},
      {"pri(1)", 0, "'printTable'", "pri", "printTable(1)", 10},
      {"(pri", 4, "'(print'", "(pri", "(print", 6},
      {"x.y", 1, "'yes'", "y", "x.yes", 5},
      {"x = pri", 7, "'pri'", "pri", "x = pri", 7},
      {"x = pri", 7, "", "", "x = pri", 7},
      {"x = pri", 7, "'a', 'b'", "pri", "x = pri", 7},
      {"x = pri", 7, "3", "pri", "x = pri", 7},
      {"a+pri", 5, "string.rep('z', 300)", "pri", "a+" + std::string(253, 'z'), 255},
  };
  tln::ScriptServer* server = g_Kernel->GetScriptServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " @" + std::to_string(c.cursor) + " -> " + c.results);
    const std::string define =
        c.results.empty() ? "_GET_MOST_APPROPRIATE_GLOBAL_NAME = nil"
                          : "function _GET_MOST_APPROPRIATE_GLOBAL_NAME(word) ran = (ran or '') .. '|' .. word; return " +
                                c.results + " end";
    // Were this to fail unnoticed, the function of the row before would still answer.
    ASSERT_EQ(server->ExecuteString(("ran = nil; " + define).c_str(), "completion"), 0);
    Type(c.line, c.cursor);
    console->ProcessKey(0x8003);
    EXPECT_EQ(Ran(), c.word.empty() ? "" : "|" + c.word);
    Expect(c.after, c.afterCursor);
  }
}

}  // namespace
