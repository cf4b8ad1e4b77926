// The math library: registration, the engine's random sequence and its argument rules, and
// results of the published functions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "stdlib_script.h"

namespace {

using tln_stdlib_test::StdlibTest;

// Runs small scripts against the math library and compares the text that Run gives back: "ok" and
// the returned values, or "error:" and the message. The random sequence can be compared as fixed
// numbers because the test host gives the machine the engine's generator and those checks seed it
// first.
class MathLib : public StdlibTest {};

TEST_F(MathLib, OpeningRegistersExactlyThePublishedNames) {
  // Comparing whole sets makes an extra name fail as well as a missing one.
  EXPECT_EQ(GlobalKeys("math"),
            (std::set<std::string>{"abs",  "sin",   "cos",   "tan", "asin", "acos", "atan",   "atan2", "ceil",
                                   "floor", "mod",  "frexp", "ldexp", "sqrt", "min", "max",   "log",   "log10",
                                   "exp",  "deg",   "pow",   "rad", "random", "randomseed", "pi"}));
  lua_getglobal(L, "math");
  lua_pushliteral(L, "pi");
  lua_rawget(L, -2);
  EXPECT_EQ(lua_tonumber(L, -1), 3.141592653589793);
  lua_settop(L, 0);
  // the power operator falls back on the global (a closure of its own over math.pow's function)
  EXPECT_EQ(Run("return 2 ^ 10, __pow(3, 2), type(__pow)"), "ok 1024 9 function");
  // The operator finds the global when it runs, even for two numbers, so 2 ^ 3 now gives the text
  // 2^3 instead of 8.
  EXPECT_EQ(Run("__pow = function(a, b) return a .. '^' .. b end return 2 ^ 3"), "ok 2^3");
}

TEST_F(MathLib, RandomFollowsTheEngineGenerator) {
  // The first draw after seed 1 is 41 / 32767; times 100 that is about 0.125, in the first of the
  // hundred steps, hence 1.
  EXPECT_EQ(Run("math.randomseed(1) return math.random(100), math.random(100), math.random(100), math.random(100), "
                "math.random(100)"),
            "ok 1 57 20 81 59");
  // the same sequence after the same seed; the fractional seed keeps its integer part
  EXPECT_EQ(Run("math.randomseed(1.9) return math.random(100)"), "ok 1");
  EXPECT_EQ(Run("math.randomseed(1) local r = math.random() return r == 41 / 32767"), "ok true");
  // An out-of-range value is returned at once, so a failure shows the number itself.
  EXPECT_EQ(Run("for i = 1, 2000 do local r = math.random() if r < 0 or r >= 1 then return r end\n"
                "local v = math.random(3, 5) if v < 3 or v > 5 or v ~= math.floor(v) then return v end end\n"
                "return 'in range'"),
            "ok in range");
  EXPECT_EQ(Run("return math.random(7, 7), math.random(1)"), "ok 7 1");
  // the widest interval of ints: the arithmetic cannot overflow
  EXPECT_EQ(Run("local v = math.random(-2147483647, 2147483647) return v >= -2147483647 and v <= 2147483647"),
            "ok true");
  // The message blames the upper bound: #1 when it stands alone, #2 after a lower bound. 1e300
  // fits no int and is reported like 0.
  const tln_test::CodeCase errors[] = {
      {"math.random(0)", "error: t:1: bad argument #1 to `random' (interval is empty)"},
      {"math.random(1e300)", "error: t:1: bad argument #1 to `random' (interval is empty)"},
      {"math.random(5, 4)", "error: t:1: bad argument #2 to `random' (interval is empty)"},
      {"math.random(1, 2, 3)", "error: t:1: wrong number of arguments"},
      {"math.random('x')", "error: t:1: bad argument #1 to `random' (number expected, got string)"},
      {"math.randomseed()", "error: t:1: bad argument #1 to `randomseed' (number expected, got no value)"},
  };
  ExpectRuns(errors);
}

TEST_F(MathLib, Functions) {
  // mod keeps the dividend's sign, so -7 and 3 give -1. frexp(8) splits 8 into 0.5 * 2^4. The
  // exponent 1e300 fits no int, and ldexp must then give 0, not infinity.
  const tln_test::CodeCase cases[] = {
      {"math.abs(-2.5), math.floor(-2.5), math.ceil(-2.5), math.floor(3)", "2.5 -3 -2 3"},
      {"math.mod(7, 3), math.mod(-7, 3), math.mod(7.5, 2)", "1 -1 1.5"},
      {"math.frexp(8)", "0.5 4"},
      {"math.ldexp(0.5, 4), math.ldexp(1, 1e300)", "8 0"},
      {"math.min(3, 1, 2), math.max(3, 1, 2), math.min(5), math.max(-1, '4')", "1 3 5 4"},
      {"math.deg(math.pi), math.rad(180) == math.pi, math.sqrt(16), math.pow(2, 0.5) == math.sqrt(2)",
       "180 true 4 true"},
      {"math.sin(0), math.cos(0), math.tan(0), math.asin(1) * 2 == math.pi, math.atan2(0, -1) == math.pi",
       "0 1 0 true true"},
      {"math.acos(1), math.atan(0), math.exp(0), math.log(1), math.log10(1000)", "0 0 1 0 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(std::string("return ") + c.code), std::string("ok ") + c.expected) << c.code;
  // An empty argument list is an error, since there is no value to start from.
  EXPECT_EQ(Run("return math.min()"), "error: t:1: bad argument #1 to `min' (number expected, got no value)");
  EXPECT_EQ(Run("return math.max(1, {})"), "error: t:1: bad argument #2 to `max' (number expected, got table)");
  EXPECT_EQ(Run("return math.sqrt()"), "error: t:1: bad argument #1 to `sqrt' (number expected, got no value)");
}

}  // namespace
