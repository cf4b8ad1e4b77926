// The io and os libraries: C runtime files relative to the working directory, the standard
// handles, failure results, tmpname, clock, dates and the locale.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "strio_script.h"
#include "tests/support/temp_folder.h"

namespace {

using tln_strio_test::LibTest;
using tln_strio_test::ScriptCase;

// Runs each case in a fresh empty working directory.
class IoLib : public LibTest {
 protected:
  // The working directory belongs to the whole process, so it is saved before it is changed. The
  // change comes ahead of LibTest::SetUp, which puts the base class's setup inside the fresh
  // folder as well.
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    LibTest::SetUp();
  }
  // Undoes SetUp in reverse order. The old directory is back before temp_ is destroyed, since the
  // fixture's members live until after TearDown.
  void TearDown() override {
    LibTest::TearDown();
    std::filesystem::current_path(old_);
  }
  // Builds the path from dir_, so a hit shows that a script's relative name was resolved inside
  // the temporary folder.
  bool Exists(const char* name) const { return std::filesystem::exists(dir_ / name); }

  // Must be declared before dir_: members are initialised in declaration order, and dir_ copies
  // its path from here.
  const tln_test::TempFolder temp_{"tln_iolib_"};
  const std::filesystem::path dir_{temp_.path()};
  std::filesystem::path old_;
};

// The three instantiations below (Handles, ReadWrite, Os) share this suite's one test body. Each
// case gets a fixture of its own, so a file such as d.txt written by one case is not there for the
// next.
class IoCases : public IoLib, public ::testing::WithParamInterface<ScriptCase> {};

// The expected text holds the chunk's results joined by '|', with nil spelled out and an empty
// string leaving nothing between the bars. A raised error reads "error: " and its message.
TEST_P(IoCases, Runs) { EXPECT_EQ(Run(GetParam().code), GetParam().expected) << GetParam().code; }

// A file of three lines for the cases that read.
constexpr const char* kWriteData = "local f = assert(io.open('data.txt', 'w')) f:write('one\\n', 'two\\n', 'three') f:close() ";

// Failures come in two forms. A failed open returns nil, a message and the C error number, while a
// bad argument raises an error with the position "t:1:". The closed file's error has no position
// because pcall, a C function, calls f.write directly and has no current line to report.
INSTANTIATE_TEST_SUITE_P(
    Handles, IoCases,
    ::testing::Values(
        // the standard handles stay open
        ScriptCase{"local a, b, c = io.stdout:close() return a, type(b), type(c), io.type(io.stdout), io.stdout:flush()",
                   "nil|string|number|file|true"},
        ScriptCase{"local a, b, c = io.close() return a, type(b), type(c), io.type(io.output())", "nil|string|number|file"},
        ScriptCase{"return io.popen('ls')", "error: t:1: `popen' not supported"},
        ScriptCase{"return io.open('missing.txt')", "nil|missing.txt: No such file or directory|2"},
        ScriptCase{"return io.open('no/dir/x.txt', 'w')", "nil|no/dir/x.txt: No such file or directory|2"},
        ScriptCase{"return io.open('x.txt', 'q')", "nil|x.txt: Invalid argument|22"},
        ScriptCase{"local f = io.open('x.txt', 'w') f:close()"
                   " return io.type(f), tostring(f), io.type(5), pcall(f.write, f, 'x')",
                   "closed file|file (closed)|nil|false|attempt to use a closed file"},
        ScriptCase{"return string.sub(tostring(io.stdin), 1, 8), io.type(io.stderr)", "file (0x|file"},
        ScriptCase{"return io.lines('missing.txt')", "error: t:1: bad argument #1 to `lines' (No such file or directory)"},
        ScriptCase{"return io.input('missing.txt')",
                   "error: t:1: bad argument #1 to `input' (missing.txt: No such file or directory)"},
        ScriptCase{"return io.output({})", "error: t:1: bad argument #1 to `output' (bad file)"}));

// In the first case the file holds "line one", "42 0.33333333333333", "a\0b" and "tail". The two
// '*n' reads stop before the second newline, so '*l' then gives the empty rest of that line. The
// zero byte counts, so z has length 3. read(2) takes "ta" and '*a' takes "il". At the end of the
// file read(0) and '*l' give nil, but '*a' still gives an empty string. In the "w+" case the seek
// between write and read is required by C streams.
INSTANTIATE_TEST_SUITE_P(
    ReadWrite, IoCases,
    ::testing::Values(
        ScriptCase{"local f = io.open('d.txt', 'w') f:write('line one\\n', 42, ' ', 1/3, '\\n', 'a\\0b\\n', 'tail') f:close()"
                   " local g = io.open('d.txt')"
                   " local l1 = g:read() local n1, n2 = g:read('*n', '*n') local rest = g:read('*l')"
                   " local z = g:read('*l') local t4 = g:read(2) local all = g:read('*a')"
                   " local eof, eofl, eofa = g:read(0), g:read('*l'), g:read('*a') g:close()"
                   " return l1, n1, n2, rest, string.len(z), t4, all, eof, eofl, eofa",
                   "line one|42|0.33333333333333||3|ta|il|nil|nil|"},
        ScriptCase{"local f = io.open('d.txt', 'w') f:write('abc') f:close() f = io.open('d.txt')"
                   " return f:read('*n', '*l')",  // a failed format ends the results with nil
                   "nil"},
        // the results stay in order; the failed number is the last one, nil
        ScriptCase{"local f = io.open('d.txt', 'w') f:write('abc\\n7\\n') f:close() f = io.open('d.txt')"
                   " return f:read('*l', '*n', '*n')",
                   "abc|7|nil"},
        ScriptCase{"local f = io.open('d.txt', 'w') f:write('abc\\n7\\n') f:close() io.input('d.txt')"
                   " local a, b, c, d = io.read('*l', '*n', '*n', '*l') io.close(io.input()) io.input(io.stdin)"
                   " return a, b, c, d",
                   "abc|7|nil|nil"},
        ScriptCase{"local f = io.open('l.txt', 'w') f:write('one\\n\\ntwo') f:close()"
                   " local n = '' for l in io.lines('l.txt') do n = n .. l .. ';' end return n",
                   "one;;two;"},
        ScriptCase{"local f = io.open('s.txt', 'w+') f:write('0123456789')"
                   " return f:seek('set', 5), f:read(2), f:seek(), f:seek('end'), f:seek('cur', -3), f:read('*a')",
                   "5|56|7|10|7|789"},
        ScriptCase{"local f = io.tmpfile() f:write('hi') f:seek('set') return f:read('*a')", "hi"},
        ScriptCase{"local f = io.open('s.txt', 'w') return f:seek('bad')", "error: t:1: bad argument #1 to `seek' (invalid mode)"},
        ScriptCase{"local f = io.open('s.txt', 'w') return f:read('*w')", "error: t:1: obsolete option `*w' to `read'"},
        ScriptCase{"local f = io.open('s.txt', 'w') return f:read('*x')", "error: t:1: bad argument #1 to `read' (invalid format)"},
        ScriptCase{"local f = io.open('s.txt', 'w') return f:read({})", "error: t:1: bad argument #1 to `read' (invalid option)"},
        ScriptCase{"local f = io.open('s.txt', 'w') return f:read(0/0)", "nil"},
        // the default input and output
        ScriptCase{"io.output('o.txt') io.write('ab', 1.5) io.close() io.output(io.stdout)"
                   " io.input('o.txt') local s = io.read('*a') io.close(io.input()) io.input(io.stdin) return s",
                   "ab1.5"}));

// The fourth call meets the end of the file, returns nil and closes it; the fifth raises an error,
// which pcall turns into false and the message. The second chunk reads the data.txt left by the
// first, as both run in the same directory.
TEST_F(IoLib, LinesFromIoLinesCloseTheFileAtTheEnd) {
  EXPECT_EQ(Run(std::string(kWriteData) +
                "local it = io.lines('data.txt') local a, b, c, d = it(), it(), it(), it() return a, b, c, d, pcall(it)"),
            "one|two|three|nil|false|file is already closed");
  // a handle's own lines leave it open
  EXPECT_EQ(Run("local f = io.open('data.txt') for l in f:lines() do end return io.type(f), f:close()"), "file|true");
}

// The steps build on each other: the rename leaves only moved.txt, the first remove deletes it,
// and the last two calls fail because it is gone. A failed rename names its source file in the
// message.
TEST_F(IoLib, FileNamesAreRelativeToTheWorkingDirectory) {
  EXPECT_EQ(Run("local f = io.open('rel.txt', 'w') f:write('x') f:close() return os.rename('rel.txt', 'moved.txt')"),
            "true");
  EXPECT_FALSE(Exists("rel.txt"));
  EXPECT_TRUE(Exists("moved.txt"));
  EXPECT_EQ(Run("return os.remove('moved.txt')"), "true");
  EXPECT_FALSE(Exists("moved.txt"));
  EXPECT_EQ(Run("return os.remove('moved.txt')"), "nil|moved.txt: No such file or directory|2");
  EXPECT_EQ(Run("return os.rename('moved.txt', 'b.txt')"), "nil|moved.txt: No such file or directory|2");
}

TEST_F(IoLib, TablesHoldExactlyTheirNames) {
  // pairs gives no fixed order, so the names are sorted before they are joined. A name added to or
  // missing from a table changes the text and fails the comparison.
  const char* list =
      "local function names(t) local r = {} for k in pairs(t) do table.insert(r, k) end table.sort(r)"
      " return table.concat(r, ' ') end ";
  EXPECT_EQ(Run(std::string(list) + "return names(io)"),
            "close flush input lines open output popen read stderr stdin stdout tmpfile type write");
  EXPECT_EQ(Run(std::string(list) + "return names(os)"),
            "clock date difftime execute exit getenv remove rename setlocale time tmpname");
  // the metatable also keeps the default files
  EXPECT_EQ(Run(std::string(list) + "local mt = getmetatable(io.stdout) return names(mt), mt.__index == mt,"
                                    " mt._input == io.stdin, mt._output == io.stdout"),
            "__gc __index __tostring _input _output close flush lines read seek write|true|true|true");
  // and is the registry's "FILE*"
  lua_getglobal(L, "io");
  lua_pushliteral(L, "stderr");
  lua_gettable(L, -2);
  // Must stop the test on failure: without a metatable nothing is pushed, and the comparison below
  // would look at the wrong stack slots. On success the handle's metatable is at -2 and the
  // registry's entry at -1, compared by identity.
  ASSERT_EQ(lua_getmetatable(L, -1), 1);
  luaL_getmetatable(L, "FILE*");
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
}

TEST_F(IoLib, TmpnameCreatesTheEmptyFile) {
  // Opening the name for reading works only if tmpname has already created the file. The script
  // removes both files itself, since they are made under P_tmpdir and not in the test's folder.
  const std::string out = Run(
      "local a, b = os.tmpname(), os.tmpname() local f = io.open(a) local s = f:read('*a') f:close()"
      " os.remove(a) os.remove(b) return a ~= b, s, a");
  // "true||" is the comparison, then the empty content between two bars, so the path starts at
  // index 6. The assertion also keeps the next substr from throwing on a shorter text.
  ASSERT_EQ(out.substr(0, 6), "true||");
  EXPECT_EQ(out.substr(6, std::string(P_tmpdir).size()), P_tmpdir);
}

TEST_F(IoLib, ClockIsProcessorSecondsByClocksPerSec) {
  // burn some processor time so that a wrong divisor (1000 instead of 10^6) shows
  const std::clock_t before = std::clock();
  const std::string out = Run("local x = 0 for i = 1, 3000000 do x = x + i end return os.clock()");
  const std::clock_t after = std::clock();
  const double v = std::strtod(out.c_str(), nullptr);
  // The script's reading must lie between the two taken around it. With 10^6 ticks a second, 50000
  // ticks are 0.05 seconds; a divisor of 1000 would give 50 and break the upper bound.
  EXPECT_GE(v, static_cast<double>(before) / CLOCKS_PER_SEC);
  EXPECT_LE(v, static_cast<double>(after) / CLOCKS_PER_SEC);
}

// The leading '!' asks for UTC, which keeps the results independent of the machine's time zone.
// 86400 seconds are one day, so 86400 + 3661 is 01:01:01 on 2 January 1970, a Friday: wday 6
// counting from Sunday as 1, and yday 2. The '*t' case goes through local time in both directions,
// so the zone cancels out.
INSTANTIATE_TEST_SUITE_P(
    Os, IoCases,
    ::testing::Values(
        ScriptCase{"return os.date('!%Y-%m-%d %H:%M:%S', 86400)", "1970-01-02 00:00:00"},
        ScriptCase{"local t = os.date('!*t', 86400 + 3661)"
                   " return t.year, t.month, t.day, t.hour, t.min, t.sec, t.wday, t.yday, t.isdst",
                   "1970|1|2|1|1|1|6|2|false"},
        ScriptCase{"local d = os.date('*t', os.time({year = 2000, month = 1, day = 1, hour = 0}))"
                   " return d.year, d.month, d.day, d.hour, d.min",
                   "2000|1|1|0|0"},
        ScriptCase{"return os.time({year = 2000})", "error: t:1: field `day' missing in date table"},
        ScriptCase{"return os.time({year = 2000, month = 2^40, day = 1}) ~= 0", "true"},  // no overflow
        ScriptCase{"return os.date('')", "error: t:1: `date' format too long"},
        ScriptCase{"return os.date('%c', 0/0), os.date('*t', 2^70)", "nil|nil"},
        ScriptCase{"return os.difftime(10, 4), os.difftime(7)", "6|7"},
        ScriptCase{"return type(os.time()), type(os.clock())", "number|number"},
        ScriptCase{"return os.execute('true')", "0"},
        ScriptCase{"return os.getenv('TLN_NO_SUCH_VARIABLE_HERE')", "nil"},
        ScriptCase{"return os.setlocale('C'), os.setlocale(nil, 'numeric'), os.setlocale('no_such_locale')", "C|C|nil"},
        ScriptCase{"return os.setlocale('C', 'bogus')", "error: t:1: bad argument #2 to `setlocale' (invalid option)"},
        ScriptCase{"return os.setlocale({})", "error: t:1: bad argument #1 to `setlocale' (string expected)"}));

TEST_F(IoLib, GetenvReadsTheEnvironment) {
  setenv("TLN_IOLIB_TEST", "some value", 1);
  EXPECT_EQ(Run("return os.getenv('TLN_IOLIB_TEST')"), "some value");
  // The environment is shared by the whole process, so the variable must not outlast the test.
  unsetenv("TLN_IOLIB_TEST");
}

// A locale whose decimal point is a comma: an installed one, or one built with localedef from
// a source holding only its numeric category (LOCPATH points glibc at it). Null when neither
// works.
const char* CommaLocale(const std::filesystem::path& dir) {
  // A successful setlocale also switches the process, so the category goes back to "C" before the
  // name is returned. The caller's script then makes the change itself. The names returned are
  // string literals and need no freeing.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      std::setlocale(LC_NUMERIC, "C");
      return name;
    }
  }
  const std::filesystem::path src = dir / "comma.src";
  if (FILE* f = std::fopen(src.c_str(), "w")) {
    std::fputs("LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n", f);
    std::fclose(f);
  }
  // The -c option makes localedef write its output despite warnings, which a source with a single
  // category gives rise to.
  const std::string cmd = "localedef -c -i " + src.string() + " -f ANSI_X3.4-1968 " + (dir / "comma").string() +
                          " >/dev/null 2>&1";
  // Only a failure to start the command ends the attempt here. Whether the locale was really built
  // is decided by the setlocale below.
  if (std::system(cmd.c_str()) == -1) return nullptr;
  // Stays set on return, whether or not the locale then loads, so the caller has to unset it.
  setenv("LOCPATH", dir.c_str(), 1);
  if (std::setlocale(LC_NUMERIC, "comma") == nullptr) return nullptr;
  std::setlocale(LC_NUMERIC, "C");
  return "comma";
}

// os.setlocale changes what the libraries print through the C runtime; the machine's own
// number conversions stay in the C locale.
TEST_F(IoLib, SetlocaleLeavesTheMachinesNumbersAlone) {
  const char* comma = CommaLocale(dir_);
  if (comma == nullptr) {
    // The skip returns from the test at once, so LOCPATH, possibly set by the failed attempt, is
    // cleared here and not at the end.
    unsetenv("LOCPATH");
    GTEST_SKIP() << "no locale with a decimal comma can be had";
  }
  const std::string set = std::string("assert(os.setlocale('") + comma + "', 'numeric')) ";
  // Only string.format prints through the C runtime and shows "1,5". tostring, concatenation,
  // tonumber and the string operand of the addition keep the point: 2.5 * 2 is 5 and 0.5 + 1.5 is
  // 2.
  EXPECT_EQ(Run(set + "return string.format('%.1f', 1.5), tostring(1.5), 1.25 .. '', tonumber('2.5') * 2, 0.5 + '1.5'"),
            "1,5|1.5|1.25|5|2");
  // The locale outlives the first chunk, so this one has to switch it back. Results are evaluated
  // from left to right, so format already runs under "C".
  EXPECT_EQ(Run("return os.setlocale('C', 'numeric'), string.format('%.1f', 1.5)"), "C|1.5");
  // Reached even when an expectation above fails, so later tests start with the "C" locale and
  // without LOCPATH.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}

}  // namespace
