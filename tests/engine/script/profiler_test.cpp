/*
 * Runs script chunks under the script profiler and checks the entries per function, the written
 * report, and the hook and os.exit before and after a profile. Time comes from a fake clock: g(2)
 * costs two seconds plus a few ticks, so expected figures are whole calls of g compared within
 * 0.01 s. Entries are looked up in the running profile's table, so they have to be read before
 * profiler.stop(). Reports and the trace log land in the fixture's temporary folder. TearDown
 * stops a profile that is still running and then takes off hooks, logging and the fake clock.
 */
#include "engine/script/ScriptProfiler.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/core/Timer.h"
#include "engine/script/LuaAlloc.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "platform/base/Clock.h"
#include "tests/engine/file/file_fixture.h"
#include "tests/support/script_fixture.h"

namespace {

using tln::LuaProfilerEntry;
using tln::ScriptServer;


// The injected clock: every reading moves it on by one tick (10 us); "spend" moves it on
// by whole seconds, so the time inside a native call is known.
uint64_t g_micros = 0;
// Since a reading also moves the clock, two readings always differ. That is why even an empty
// function shows a time above zero.
uint64_t FakeMicros() { return g_micros += 10; }

int Spend(lua_State* L) {
  // Seconds to microseconds: g(0.5) adds 500000.
  g_micros += static_cast<uint64_t>(lua_tonumber(L, 1) * 1e6);
  return 0;
}

// Reached only through a table, so no call gives it a name.
int Nameless(lua_State*) { return 0; }

int g_hookEvents = 0;
void CountingHook(lua_State*, lua_Debug*) { ++g_hookEvents; }

// Gives "" when the system has no such converter, so callers check for an empty result before
// comparing.
std::string ToCp1251(const std::string& utf8) {
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  // One output byte for each input byte is enough: CP1251 takes one byte per character, UTF-8 at
  // least one. A Cyrillic letter shrinks from two bytes to one.
  std::string out(utf8.size(), '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  // iconv counts outLeft down as it writes, so what remains of it is the unused tail.
  out.resize(out.size() - outLeft);
  return out;
}

// A separator at the very end adds no empty part: "a\nb\n" gives two parts, and an empty text
// gives none.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(text);
  while (std::getline(in, cur, sep)) parts.push_back(cur);
  return parts;
}

class ProfilerTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    // A failed assertion in the base SetUp only leaves that function, so without this check the
    // lines below would go on without a working server.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(filetest::Configure(*g_Kernel->GetFileServer(), dir, "<FileServer />"));
    m_oldClock = tln::SetClockSource(&FakeMicros);
    lua_register(State(), "g", Spend);
  }
  void TearDown() override {
    // Goes first because the stop below compiles and runs a chunk, which needs memory.
    LuaAllocFailAfter(0);
    Run("profiler.stop()");
    // Stopping a profile puts back the hook it found at its start, so the hooks are cleared after
    // the stop and not before it.
    tln::SetScriptDebugHook(nullptr);
    Server()->EnableLogging(0);
    lua_sethook(State(), nullptr, 0, 0);
    tln::SetClockSource(m_oldClock);
    g_Kernel->GetFileServer()->Reset();
    ScriptServerTest::TearDown();
  }

  // All chunks run this way share one chunk name, so the entry keys of their functions differ only
  // in the line number.
  static bool Run(const char* code) { return Server()->ExecuteString(code, "prof.lua") == 0; }

  // The source text that chunks run by Run carry.
  static std::string Source() {
    // Asking the state keeps the expected keys independent of how the server words a chunk's
    // source.
    EXPECT_TRUE(Run("chunkSource = debug.getinfo(1, 'S').source"));
    lua_getglobal(State(), "chunkSource");
    std::string s = lua_isstring(State(), -1) ? lua_tostring(State(), -1) : "";
    lua_pop(State(), 1);
    return s;
  }

  // The key is the source text followed by the declaration line for a script function, and "C++:",
  // the name and -1 for a native. Null means that no profile runs or that the function was not
  // measured. The result points into the running profile's table, so fetch it again after a
  // restart.
  static const LuaProfilerEntry* Entry(const std::string& key) {
    tln::LuaProfilerState* state = tln::LuaProfilerRunning();
    if (!state) return nullptr;
    auto it = state->table->entries.find(key);
    return it == state->table->entries.end() ? nullptr : &it->second;
  }

  tln_test::TempFolder dir;
  tln::ClockFn m_oldClock = nullptr;
};

// ---- what a profile measures ------------------------------------------------------------------

TEST_F(ProfilerTest, EntriesKeepCallsAndTimesPerFunction) {
  // Taken before the profile starts, so the chunk that Source runs is not measured.
  const std::string S = Source();
  ASSERT_FALSE(S.empty());
  lua_newtable(State());
  lua_pushnumber(State(), 1);
  lua_pushcfunction(State(), Nameless);
  lua_rawset(State(), -3);
  lua_setglobal(State(), "natives");
  // The keys below end in line numbers of this chunk: adding or removing a line here changes them.
  ASSERT_TRUE(Run("profiler.start()\n"
                  "\n"
                  "function f(n)\n"         // line 3
                  "  g(n)\n"
                  "end\n"
                  "f(1)\n"
                  "f(2)\n"
                  "-- called from a native, neither finds a name\n"
                  "pcall(natives[1])\n"
                  "local fns = {}\n"
                  "fns[1] =\n"
                  "  function() g(0.5) end\n"  // line 12
                  "pcall(fns[1])\n"));
  // g runs three times, for 1, 2 and 0.5 seconds: sum 3.5, longest 2. The first two calls come
  // from f, whose total is therefore 3 with a longest call of 2.
  struct Row {
    std::string key;
    std::string name;
    int line;
    int calls;
    float localSum;  // seconds, within 0.01
    float totalSum;
    float localMax;
    float totalMax;
  } rows[] = {
      // f's own time leaves out the time in g; its total holds it.
      {S + "3", "f", 3, 2, 0.0f, 3.0f, 0.0f, 2.0f},
      {"C++:g-1", "g", -1, 3, 3.5f, 3.5f, 2.0f, 2.0f},
      // A native called without a name, and an unnamed script function.
      {"C++:C-1", "C", -1, 1, 0.0f, 0.0f, 0.0f, 0.0f},
      {S + "12", S + ":12", 12, 1, 0.0f, 0.5f, 0.0f, 0.5f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    const LuaProfilerEntry* e = Entry(r.key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, r.name);
    EXPECT_EQ(e->line, r.line);
    EXPECT_EQ(e->calls, r.calls);
    // The margin of 0.01 s is 1000 clock ticks, far more than the readings taken during these few
    // calls.
    EXPECT_NEAR(e->localSum, r.localSum, 0.01);
    EXPECT_NEAR(e->totalSum, r.totalSum, 0.01);
    EXPECT_NEAR(e->localMax, r.localMax, 0.01);
    EXPECT_NEAR(e->totalMax, r.totalMax, 0.01);
    EXPECT_GT(e->localSum, 0.0f);  // every function takes some ticks of its own
  }
  ASSERT_NE(tln::LuaProfilerRunning(), nullptr);
  // The chunk has returned, so no call may still be open.
  EXPECT_EQ(tln::LuaProfilerRunning()->level, 0);
}

// An error jumps out of a function without a return event. The profiler has to close such calls
// later, and must still count them once and with the right time.
TEST_F(ProfilerTest, ErrorsCloseTheCallsTheyUnwind) {
  ASSERT_TRUE(Run("profiler.start()\n"
                  "function boom() g(1) error('x') end\n"
                  "function outer() pcall(boom) g(0) end\n"
                  "outer()\n"));
  const LuaProfilerEntry* boom = Entry(Source() + "2");
  ASSERT_NE(boom, nullptr);
  EXPECT_EQ(boom->calls, 1);
  // The second spent in g(1) belongs to boom and also to outer, which called it; g(0) adds ticks
  // only.
  EXPECT_NEAR(boom->totalSum, 1.0f, 0.01);
  const LuaProfilerEntry* outer = Entry(Source() + "3");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->calls, 1);
  EXPECT_NEAR(outer->totalSum, 1.0f, 0.01);
  EXPECT_EQ(tln::LuaProfilerRunning()->level, 0);

  // An error caught by the engine returns from nothing; the next call at a lower depth ends
  // the calls it left open, though their chunk is gone by then.
  ASSERT_EQ(Server()->ExecuteString("function boomAgain() g(2) error('y') end boomAgain()", "gone.lua"),
            tln::kScriptRuntimeError);
  ASSERT_TRUE(Run("g(0)"));
  const LuaProfilerEntry* again = Entry("gone.lua1");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->calls, 1);
  // The call is closed in a later chunk, but just a few ticks passed in between, so the total is
  // still the 2 s of g(2).
  EXPECT_NEAR(again->totalSum, 2.0f, 0.01);
  ASSERT_TRUE(Run("profiler.stop()"));
}

TEST_F(ProfilerTest, GetTopHandsOutFractionsLargestFirst) {
  LuaProfilerEntry top[4];
  EXPECT_EQ(tln::LuaProfilerGetTop(top, 4), 0);  // no profile
  ASSERT_TRUE(Run("profiler.start()\n"
                  "function a() g(3) end\n"
                  "function b() g(1) end\n"
                  "a() b()\n"));
  // With room for one entry, only the largest is handed out.
  ASSERT_EQ(tln::LuaProfilerGetTop(top, 1), 1);
  EXPECT_EQ(top[0].name, "g");
  // g holds nearly all of the 4 s measured as its own time, so its fraction is close to 1.
  EXPECT_NEAR(top[0].share, 1.0f, 0.01);
  EXPECT_FLOAT_EQ(top[0].localSum, top[0].share);
  // The table itself keeps seconds.
  EXPECT_NEAR(Entry("C++:g-1")->localSum, 4.0f, 0.01);
  // The result is the number of entries filled, not the room offered. The own times of a and b are
  // mere ticks, so just their order is checked.
  const int n = tln::LuaProfilerGetTop(top, 4);
  ASSERT_EQ(n, 3);  // g, a, b
  EXPECT_GE(top[1].share, top[2].share);
  EXPECT_EQ(tln::LuaProfilerGetTop(nullptr, 4), 0);
  EXPECT_EQ(tln::LuaProfilerGetTop(top, 0), 0);
}

// ---- the report -------------------------------------------------------------------------------

TEST_F(ProfilerTest, PauseWritesTheReportLargestLocalTimeFirst) {
  tln::cmn::Timer* timer = g_Kernel->GetTimer();
  ASSERT_NE(timer, nullptr);
  struct Case {
    // The calls column is a count per frame: 120 calls over 60 frames give 2, over 7 frames 17.1
    // shows as 17, and with no frame passed the plain 120 stands.
    int frames;
    const char* calls;  // the calls column of "tick", called 120 times
  } cases[] = {{60, "2"}, {0, "120"}, {7, "17"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    ASSERT_TRUE(Run("profiler.start('Reports/Prof.csv')\n"
                    "function tick() end\n"
                    "function heavy() g(2) end\n"
                    "for i = 1, 120 do tick() end\n"
                    "heavy()\n"));
    // The negative amount makes the profile see c.frames frames without running one; the opposite
    // call after the pause takes them back.
    timer->CompensateFrame(-c.frames);
    ASSERT_TRUE(Run("profiler.pause()"));
    timer->CompensateFrame(c.frames);
    const std::string report = tln_test::ReadFile(dir / "reports/prof.csv");
    // The literal is UTF-8 while the report is written in CP1251, so the header is converted and
    // then compared byte by byte.
    const std::string header = ToCp1251(
        "Место объявления;Имя;Строка объявления;Общее время (total);Общее время (local);Максимальное время ( total "
        ");Максимальное время( local );% Времени;Количество вызовов\n");
    ASSERT_FALSE(header.empty());
    ASSERT_EQ(report.compare(0, header.size(), header), 0) << report;
    const std::vector<std::string> lines = Split(report.substr(header.size()), '\n');
    ASSERT_GE(lines.size(), 3u);
    // Larger than any time measured here, so the first row passes the order check.
    float previous = 1e9f;
    bool sawTick = false;
    for (const std::string& line : lines) {
      const std::vector<std::string> f = Split(line, ';');
      ASSERT_EQ(f.size(), 9u) << line;
      const float local = std::strtof(f[4].c_str(), nullptr);
      EXPECT_LE(local, previous) << line;
      previous = local;
      // Columns 3 to 7 are the four times and the percentage; the line and the calls around them
      // are whole numbers.
      for (int i = 3; i <= 7; ++i) EXPECT_NE(f[i].find('.'), std::string::npos) << line;  // "%.3f"
      if (f[1] == "tick") {
        sawTick = true;
        EXPECT_EQ(f[0], Source());
        EXPECT_EQ(f[2], "2");
        EXPECT_EQ(f[8], c.calls);
      }
    }
    // g comes before heavy: the 2 s are g's own time, while heavy has them in its total only.
    EXPECT_EQ(Split(lines[0], ';')[1], "g");
    EXPECT_EQ(Split(lines[0], ';')[3], "2.000");
    EXPECT_TRUE(sawTick);
    ASSERT_TRUE(Run("profiler.stop()"));
  }
}

TEST_F(ProfilerTest, NoReportWithoutANameOrAnOpenableFile) {
  // A plain file takes the folder's name, so "blocker/prof.csv" cannot be created.
  dir.Put("blocker", "a file where a folder would have to be");
  struct Case {
    const char* code;
    const char* file;  // "" when no file may appear
    bool empty;        // the file exists but holds nothing
  } cases[] = {
      {"profiler.start() f() profiler.pause()", "", false},
      {"profiler.start('blocker/prof.csv') f() profiler.pause()", "", false},
      {"profiler.start('a', 'b') f() profiler.pause()", "", false},  // two arguments are no name
      // Nothing measured yet: the report is made but stays empty.
      {"profiler.start('empty.csv') profiler.pause()", "empty.csv", true},
  };
  // Defined before any profile starts, so each row can call f right after its own start.
  ASSERT_TRUE(Run("function f() g(1) end"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_TRUE(Run(c.code));
    ASSERT_TRUE(Run("profiler.stop()"));
    if (*c.file) {
      EXPECT_TRUE(tln_test::Exists(dir / c.file));
      if (c.empty) {
        EXPECT_EQ(tln_test::ReadFile(dir / c.file), "");
      }
    }
    // Checked after each row, whichever file that row asked for.
    EXPECT_FALSE(tln_test::Exists(dir / "blocker/prof.csv"));
    EXPECT_FALSE(tln_test::Exists(dir / "a"));
  }
  // A report would hold a header and rows; a single line shows that the blocker was not written
  // over.
  EXPECT_EQ(Split(tln_test::ReadFile(dir / "blocker"), '\n').size(), 1u);
}

// ---- start, stop and the hook -----------------------------------------------------------------

TEST_F(ProfilerTest, StopRestoresTheHookThatWasThere) {
  lua_State* L = State();
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why they call State()
    // instead of using L.
    void (*install)();
    bool eventsWhileProfiling;  // the hook before start still sees events during the profile
  } cases[] = {
      {"none", [] {}, false},
      {"foreign", [] { lua_sethook(State(), CountingHook, LUA_MASKCALL, 0); }, true},
      {"foreign count", [] { lua_sethook(State(), CountingHook, LUA_MASKCOUNT, 5); }, true},
      {"debugger", [] { tln::SetScriptDebugHook(CountingHook); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.install();
    // Function, mask and count together make up the hook, so all three are noted after the install
    // and compared after the stop.
    const lua_Hook hook = lua_gethook(L);
    const int mask = lua_gethookmask(L);
    const int count = lua_gethookcount(L);
    g_hookEvents = 0;
    // Ten calls of f give a call hook its events and run well past the 5 instructions the count
    // hook waits for.
    ASSERT_TRUE(Run("started = profiler.start()\n"
                    "function f() local a = 1 a = a + 1 return a end\n"
                    "for i = 1, 10 do f() end\n"
                    "stopped = profiler.stop()"));
    EXPECT_EQ(g_hookEvents > 0, c.eventsWhileProfiling);
    EXPECT_EQ(lua_gethook(L), hook);
    EXPECT_EQ(lua_gethookmask(L), mask);
    EXPECT_EQ(lua_gethookcount(L), count);
    EXPECT_EQ(tln::LuaProfilerRunning(), nullptr);
    for (const char* global : {"started", "stopped"}) {
      lua_getglobal(L, global);
      EXPECT_TRUE(lua_isboolean(L, -1) && lua_toboolean(L, -1)) << global;
      lua_pop(L, 1);
    }
    tln::SetScriptDebugHook(nullptr);
    lua_sethook(L, nullptr, 0, 0);
  }
}

TEST_F(ProfilerTest, TraceLogAndDebuggerKeepWorkingWhileProfiling) {
  // The trace log opens in this test's folder only on a state that has none open yet.
  Server()->Shutdown();
  // Init makes a new state without the globals of the old one, so g is registered again, and m_top
  // and L are read only after this.
  ASSERT_EQ(Server()->Init(true), 0);
  lua_register(State(), "g", Spend);
  m_top = lua_gettop(State());
  lua_State* L = State();
  Server()->EnableLogging(64);
  ASSERT_TRUE(Run("profiler.start()"));
  // Switched on and off while the profile runs, without taking its events.
  tln::SetScriptDebugHook(CountingHook);
  g_hookEvents = 0;
  ASSERT_EQ(Server()->ExecuteString("function traced() g(1) end\ntraced()", "traced.lua"), 0);
  EXPECT_GT(g_hookEvents, 0);
  tln::SetScriptDebugHook(nullptr);
  Server()->EnableLogging(0);
  // Runs with the log off, so this chunk's name must be missing from the log at the end.
  ASSERT_EQ(Server()->ExecuteString("untraced = 1", "untraced.lua"), 0);
  Server()->EnableLogging(64);
  ASSERT_TRUE(Run("traced()"));
  const LuaProfilerEntry* traced = Entry("traced.lua1");
  ASSERT_NE(traced, nullptr);
  // One call ran with the debug hook and the log on, the other after both had been switched. Two
  // calls of 1 s each show that the profile lost neither.
  EXPECT_EQ(traced->calls, 2);
  EXPECT_NEAR(traced->totalSum, 2.0f, 0.01);
  ASSERT_TRUE(Run("profiler.stop()"));
  // Back to the trace log alone.
  EXPECT_EQ(lua_gethookmask(L), LUA_MASKLINE);
  ASSERT_EQ(Server()->ExecuteString("lastTraced = 1", "last.lua"), 0);
  Server()->EnableLogging(0);
  EXPECT_EQ(lua_gethook(L), nullptr);
  const std::string log = tln_test::ReadFile(dir / "script.log");
  // "traced.lua: 2)" cannot be met by a line about untraced.lua, since that chunk has no second
  // line.
  for (const char* chunk : {"traced.lua: 2)", "last.lua: 1)"}) EXPECT_NE(log.find(chunk), std::string::npos) << chunk;
  EXPECT_EQ(log.find("untraced.lua"), std::string::npos);
}

TEST_F(ProfilerTest, StartWhileRunningBeginsAFreshProfile) {
  // Keeps the os.exit from before the profile, because a running profile has its own in that
  // place.
  ASSERT_TRUE(Run("libraryExit = os.exit profiler.start() function f() g(1) end f()"));
  ASSERT_NE(Entry(Source() + "1"), nullptr);
  ASSERT_TRUE(Run("profiler.start() f()"));
  const LuaProfilerEntry* f = Entry(Source() + "1");
  ASSERT_NE(f, nullptr);
  // One call and not two: the second start dropped what the first had measured.
  EXPECT_EQ(f->calls, 1);
  ASSERT_TRUE(Run("profiler.stop() exitBack = os.exit == libraryExit"));
  // One stop ends it all and gives back the state's own (empty) hook and os.exit.
  EXPECT_EQ(lua_gethook(State()), nullptr);
  EXPECT_EQ(tln::LuaProfilerRunning(), nullptr);
  lua_getglobal(State(), "exitBack");
  EXPECT_TRUE(lua_toboolean(State(), -1));
  lua_pop(State(), 1);
}

TEST_F(ProfilerTest, WithoutAProfileTheFunctionsDoNothing) {
  lua_State* L = State();
  for (const char* call : {"stop", "pause", "resume"}) {
    SCOPED_TRACE(call);
    // getn(arg) counts the values passed, nil included, so 0 means that the function returned
    // nothing at all rather than a nil.
    const std::string code =
        std::string("local function count(...) return table.getn(arg) end results = count(profiler.") + call + "())";
    ASSERT_TRUE(Run(code.c_str()));
    lua_getglobal(L, "results");
    EXPECT_EQ(lua_tonumber(L, -1), 0);
    lua_pop(L, 1);
  }
  EXPECT_EQ(lua_gethook(L), nullptr);
}

TEST_F(ProfilerTest, ExitClosesTheCallsAndPassesItsArgumentsOn) {
  lua_State* L = State();
  // A recorder takes the place of os.exit before the profile starts. The profile then passes the
  // call on to the recorder, and quit() does not end the test program.
  ASSERT_TRUE(Run("realExit = os.exit\n"
                  "os.exit = function(...) exitArgs = arg end\n"
                  "recorder = os.exit\n"
                  "profiler.start()\n"
                  "function quit() g(1) os.exit(3, 'why') end\n"
                  "quit()"));
  // The exit closed quit and the chunk around it, as a real exit would never return to them.
  EXPECT_EQ(tln::LuaProfilerRunning()->level, 0);
  const LuaProfilerEntry* quit = Entry(Source() + "5");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->calls, 1);
  // The comparison with recorder shows that stop gives back the function found at the start, not
  // the library's own.
  ASSERT_TRUE(Run("a, b = exitArgs[1], exitArgs[2]\n"
                  "profiler.stop()\n"
                  "restored = os.exit == recorder\n"
                  "os.exit = realExit"));
  lua_getglobal(L, "a");
  EXPECT_EQ(lua_tonumber(L, -1), 3);
  lua_getglobal(L, "b");
  EXPECT_STREQ(lua_tostring(L, -1), "why");
  lua_getglobal(L, "restored");
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 3);
}

TEST_F(ProfilerTest, EntryPointsReadTheStackAndRestoreItsTop) {
  lua_State* L = State();
  struct Case {
    int pushed;          // values on the stack at the call
    bool restart;
    const char* file;    // the profile's report name; null for no profile
  } cases[] = {
      {0, false, ""}, {1, false, "one.csv"}, {2, false, ""}, {1, true, "one.csv"}, {0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pushed);
    const int top = lua_gettop(L);
    if (c.pushed >= 1) lua_pushstring(L, "one.csv");
    if (c.pushed >= 2) lua_pushstring(L, "two.csv");
    // Counts the arguments too: the entry points read them but must leave them on the stack.
    const int before = lua_gettop(L);
    if (c.restart) {
      // This first profile has no report name, so a name seen after the restart can only come from
      // the stack.
      ASSERT_TRUE(Run("profiler.start()"));
      tln::LuaProfilerRestart(L);
    } else {
      tln::LuaProfilerStart(L);
    }
    EXPECT_EQ(lua_gettop(L), before);
    ASSERT_NE(tln::LuaProfilerRunning(), nullptr);
    // Only a single argument is taken as the name. With none or two the profile still starts, but
    // without a report name.
    EXPECT_EQ(tln::LuaProfilerRunning()->table->fileName, c.file);
    EXPECT_TRUE(tln::LuaProfilerRunning()->table->entries.empty());
    lua_settop(L, top);
    ASSERT_TRUE(Run("profiler.stop()"));
  }
  // A single value that is no name starts nothing.
  lua_newtable(L);
  tln::LuaProfilerStart(L);
  EXPECT_EQ(lua_gettop(L), m_top + 1);
  EXPECT_EQ(tln::LuaProfilerRunning(), nullptr);
  lua_pop(L, 1);
}

TEST_F(ProfilerTest, StartThatCannotAllocateRaisesAndChangesNothing) {
  lua_State* L = State();
  // The function is looked up before the failure is armed, so that it strikes inside start and not
  // in the lookup.
  lua_getglobal(L, "profiler");
  lua_pushstring(L, "start");
  lua_gettable(L, -2);
  LuaAllocFailAfter(1);
  ASSERT_NE(lua_pcall(L, 0, 1, 0), 0);
  // Switched off before the checks, which may need memory themselves.
  LuaAllocFailAfter(0);
  EXPECT_STREQ(lua_tostring(L, -1), "LuaProfiler error: output file could not be opened!");
  // The message and the "profiler" table; lua_pcall has already taken the function.
  lua_pop(L, 2);
  EXPECT_EQ(tln::LuaProfilerRunning(), nullptr);
  EXPECT_EQ(lua_gethook(L), nullptr);
}

TEST_F(ProfilerTest, LibraryTableAndShutdownWithAProfileRunning) {
  lua_State* L = State();
  lua_getglobal(L, "profiler");
  ASSERT_TRUE(lua_istable(L, -1));
  const char* const strings[][2] = {
      {"_DESCRIPTION", "LuaProfiler is a time profiler designed to help finding bottlenecks on your Lua program."},
      {"_NAME", "LuaProfiler"},
      {"_VERSION", "2.0"},
  };
  for (const auto& [key, value] : strings) {
    lua_pushstring(L, key);
    lua_rawget(L, -2);
    EXPECT_STREQ(lua_tostring(L, -1), value) << key;
    lua_pop(L, 1);
  }
  int names = 0;
  // lua_next needs the previous key on the stack, so the loop pops the value alone.
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    if (lua_isfunction(L, -1)) ++names;
    lua_pop(L, 1);
  }
  // start, stop, pause and resume.
  EXPECT_EQ(names, 4);
  lua_pop(L, 1);

  // The profile ends with its state; the next state starts without one.
  ASSERT_TRUE(Run("profiler.start('x.csv') function f() g(1) end f()"));
  // Shut down with the profile still running, to see that it does not outlive its state.
  Server()->Shutdown();
  EXPECT_EQ(tln::LuaProfilerRunning(), nullptr);
  ASSERT_EQ(Server()->Init(true), 0);
  lua_register(State(), "g", Spend);
  EXPECT_EQ(lua_gethook(State()), nullptr);
  ASSERT_TRUE(Run("profiler.start() function f() g(1) end f()"));
  ASSERT_NE(Entry(Source() + "1"), nullptr);
  // The top is noted for the new state. The profile started last is left running for TearDown to
  // stop.
  m_top = lua_gettop(State());
}

}  // namespace
