// Conversions and small utilities shared by the whole machine.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "engine/script/lua/llimits.h"
#include "engine/script/lua/lobject.h"
#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lstring.h"
#include "lua_test_state.h"

namespace {

// Checks the machine's basic conversions from tables of inputs and exact results: numbers to ints
// and text, text to numbers, chunk names and sizes packed in a byte. These need no state and call
// the routines directly. The ObjectFormat tests need one, because formatted strings land on its
// stack and interned strings live in its table.
TEST(NumberToInt, TruncatesAndGivesMinIntOutsideTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  // The fraction goes before the range counts: 2147483647.9 still gives INT_MAX, while
  // 2147483648.0 is one too many and gives INT_MIN. INT_MIN is thus both a real result and the
  // answer for NaN, infinities and overflow; a caller cannot tell them apart.
  const struct {
    double in;
    int out;
  } cases[] = {
      {0.0, 0},           {-0.0, 0},          {2.9, 2},
      {-2.9, -2},         {2147483647.0, INT_MAX}, {2147483647.9, INT_MAX},
      {-2147483648.0, INT_MIN}, {-2147483648.9, INT_MIN}, {2147483648.0, INT_MIN},
      {-2147483649.0, INT_MIN}, {1e300, INT_MIN},  {-1e300, INT_MIN},
      {inf, INT_MIN},     {-inf, INT_MIN},    {std::nan(""), INT_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(luaO_num2int(c.in), c.out) << c.in;
    int i;
    // The second form of the conversion must agree with the first on every case, edges included.
    lua_number2int(i, c.in);
    EXPECT_EQ(i, c.out) << c.in;
  }
}

TEST(TextToNumber, OnlyTheDecimalForms) {
  // Blanks around the number are allowed, and a digit on one side of the point is enough. Overflow
  // counts as success with infinity, yet the words "inf" and "nan" and hexadecimal, which C's
  // strtod reads, are refused.
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"10", true, 10},        {"  -3.5  ", true, -3.5}, {"+2", true, 2},      {".5", true, 0.5},
      {"5.", true, 5},         {"1e3", true, 1000},      {"1E-2", true, 0.01}, {"\t7\n", true, 7},
      {"1e400", true, std::numeric_limits<double>::infinity()},
      {"", false, 0},          {"   ", false, 0},         {".", false, 0},      {"1e", false, 0},
      {"1e+", false, 0},       {"0x10", false, 0},       {"inf", false, 0},    {"nan", false, 0},
      {"-infinity", false, 0}, {"1 2", false, 0},        {"12a", false, 0},    {"--1", false, 0},
      {"1,5", false, 0},
  };
  for (const auto& c : cases) {
    // No case expects -99, so a success that leaves n unwritten fails the comparison.
    lua_Number n = -99;
    EXPECT_EQ(luaO_str2d(c.text, &n), c.ok ? 1 : 0) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(n, c.value) << '"' << c.text << '"';
    }
  }
}

TEST(NumberToText, PrintsAsPercentPoint14g) {
  // Fourteen significant digits are kept and exact ties go to the even digit: 123456789012345 ends
  // in ...234e+14. Rounding comes before the choice of form, so 99999999999999.9 becomes 1e+14.
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},          {-0.0, "-0"},     {100, "100"},
      {0.1, "0.1"},      {1.0 / 3, "0.33333333333333"},
      {1e15, "1e+15"},   {123456789012345.0, "1.2345678901234e+14"},
      {1e-5, "1e-05"},   {-2.5, "-2.5"},   {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      // whole numbers on either side of the exponent form
      {-7, "-7"},        {99999999999999.0, "99999999999999"}, {-99999999999999.0, "-99999999999999"},
      {1e14, "1e+14"},   {-1e14, "-1e+14"},  {9007199254740992.0, "9.007199254741e+15"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      // few decimals: the point put into a whole number, its trailing zeros gone
      {1.75, "1.75"},    {-0.25, "-0.25"}, {0.1 + 0.2, "0.3"},  {1e-4, "0.0001"},
      {0.000123, "0.000123"}, {0.0000123, "1.23e-05"}, {1234567890123.5, "1234567890123.5"},
      {12345678901234.5, "12345678901234"}, {99999999999999.9, "1e+14"},
  };
  for (const auto& c : cases) {
    char buf[MAXNUMBER2STR];
    const int n = luaO_num2str(buf, c.in);
    EXPECT_STREQ(buf, c.out);
    EXPECT_EQ(n, static_cast<int>(strlen(c.out)));
  }
}

// Decimals of every length up to seven, their neighbours one rounding away, and sums that
// miss their decimal, against the C library's own "%.14g".
TEST(NumberToText, DecimalsPrintAsTheCLibrarysPercentPoint14g) {
  std::vector<double> numbers;
  for (int k = 1; k <= 7; k++) {
    const double scale = std::pow(10.0, k);
    for (long long i = 1; i < 3000; i += 7) numbers.push_back(static_cast<double>(i) / scale);
    // These have fourteen digits, as many as the format keeps, so their neighbours differ only in
    // what rounding must drop.
    for (long long i = 99999999999000; i < 99999999999999; i += 97) numbers.push_back(static_cast<double>(i) / scale);
  }
  for (int i = 1; i < 2000; i++) numbers.push_back(i * 1.5 + 0.25);
  for (int i = 1; i < 2000; i++) numbers.push_back(i * 0.1 + 0.2);
  // The size is taken before the loop because the loop itself appends; testing against
  // numbers.size() would never end.
  const size_t made = numbers.size();
  for (size_t j = 0; j < made; j++) {
    numbers.push_back(std::nextafter(numbers[j], 0.0));
    numbers.push_back(std::nextafter(numbers[j], 1e300));
  }
  for (size_t j = 0, all = numbers.size(); j < all; j++) numbers.push_back(-numbers[j]);
  for (double x : numbers) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.14g", x);
    char buf[MAXNUMBER2STR];
    const int n = luaO_num2str(buf, x);
    // Stops at the first mismatch and prints the number in hexadecimal, since neighbouring doubles
    // can look the same in decimal.
    ASSERT_STREQ(buf, expected) << std::hexfloat << x;
    ASSERT_EQ(n, static_cast<int>(strlen(expected)));
  }
}

TEST(ChunkId, NamesAsTheOriginal) {
  const std::string longFile = "@" + std::string(70, 'f') + ".lua";
  // After "=" the name is cut at its end: 59 characters and the terminator. After "@" the end of
  // the path is kept, 52 characters behind "...". Other sources show their first line in quotes,
  // with "..." where text was left out.
  const struct {
    std::string source;
    int size;
    std::string out;
  } cases[] = {
      {"=stdin", LUA_IDSIZE, "stdin"},
      {"=" + std::string(80, 'x'), LUA_IDSIZE, std::string(59, 'x')},
      {"@script.lua", LUA_IDSIZE, "script.lua"},
      {longFile, LUA_IDSIZE, "..." + longFile.substr(longFile.size() - 52)},
      {"x = 1", LUA_IDSIZE, "[string \"x = 1\"]"},
      {"first line\nsecond", LUA_IDSIZE, "[string \"first line...\"]"},
      {std::string(100, 's'), LUA_IDSIZE, "[string \"" + std::string(43, 's') + "...\"]"},
  };
  for (const auto& c : cases) {
    // Larger than the size passed, so a result that is too long is caught by the length check
    // below.
    char out[100];
    luaO_chunkid(out, c.source.c_str(), c.size);
    EXPECT_EQ(std::string(out), c.out) << c.source;
    EXPECT_LT(strlen(out), static_cast<size_t>(c.size));
  }
}

TEST(FloatingPointByte, RoundTripsUpward) {
  // The low three bits are a value and the bits above them a shift. Numbers below 8 fit exactly; 9
  // does not and must round up, as to 5 << 1 = 10, never down.
  for (unsigned int x : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 1000u, 262143u}) {
    const int fb = luaO_int2fb(x);
    EXPECT_GE(static_cast<unsigned int>(fb2int(fb)), x) << x;
    if (x < 8) {
      EXPECT_EQ(fb2int(fb), static_cast<int>(x));
    }
  }
  // 511 is the value 7 with a shift of 63.
  EXPECT_EQ(fb2int(511), INT_MAX);  // a forged operand: no shift beyond the int
  EXPECT_EQ(fb2int((30 << 3) | 1), 1 << 30);
  // The logarithm rounds down, so 1023 gives 9, and 0 has -1 as its own answer.
  EXPECT_EQ(luaO_log2(0), -1);
  EXPECT_EQ(luaO_log2(1), 0);
  EXPECT_EQ(luaO_log2(1024), 10);
  EXPECT_EQ(luaO_log2(1023), 9);
}

using tln_test::LuaStateTest;
using ObjectFormat = LuaStateTest;

TEST_F(ObjectFormat, PushFStringConversions) {
  EXPECT_STREQ(luaO_pushfstring(L, "%s:%d: %s near `%s'", "[string \"x\"]", 3, "msg", "tok"),
               "[string \"x\"]:3: msg near `tok'");
  // %f writes the number as scripts print it, 2.5 and not C's 2.500000.
  EXPECT_STREQ(luaO_pushfstring(L, "%c%c %f %% %s", 'o', 'k', 2.5, nullptr), "ok 2.5 % (null)");
  EXPECT_STREQ(luaO_pushfstring(L, "trailing %"), "trailing %");
  EXPECT_STREQ(luaO_pushfstring(L, "unknown %q stays"), "unknown %q stays");
  // Each call leaves just its finished string on the stack, however many pieces it was built from.
  EXPECT_EQ(lua_gettop(L), 4);
  lua_settop(L, 0);
}

TEST_F(ObjectFormat, StringsAreInternedAndTheTableGrows) {
  const int size = G(L)->strt.size;
  TString* a = luaS_newliteral(L, "same text");
  // The length 9 leaves out the "!", so equal content must give the same object.
  EXPECT_EQ(luaS_newlstr(L, "same text!", 9), a);
  EXPECT_EQ(a->tsv.refcount, 0);  // made, never stored
  const ls_nstr before = G(L)->strt.nuse;
  // The loop below keeps every string on the stack, far more than a state has room for by default.
  ASSERT_TRUE(lua_checkstack(L, 4 * size + 1));
  for (int i = 0; i < 4 * size; i++) lua_pushstring(L, ("str" + std::to_string(i)).c_str());
  EXPECT_GT(G(L)->strt.size, size);
  EXPECT_EQ(G(L)->strt.nuse, before + static_cast<ls_nstr>(4 * size));
  // Growing moves the strings to other chains; looking each one up again must still find the
  // object on the stack, not make a second.
  for (int i = 0; i < 4 * size; i++)
    EXPECT_EQ(tsvalue(L->base + i), luaS_new(L, ("str" + std::to_string(i)).c_str()));
  lua_settop(L, 0);
  // The pops alone free the strings, with no collection asked for; the unstored "same text" was
  // already counted in before.
  EXPECT_EQ(G(L)->strt.nuse, before);
}

}  // namespace
