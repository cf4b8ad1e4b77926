// The math library of Lua 5.0.2 (angles in radians), with "pi" in the table and the global
// "__pow" that the power operator falls back on. random draws from the host's generator: the
// engine gives the Windows C runtime's rand(), so scripts see the sequences they saw on Windows.
#include <cmath>

#include "lauxlib.h"
#include "lengine.h"
#include "llimits.h"
#include "lua.h"
#include "lualib.h"

namespace {

constexpr lua_Number kPi = 3.14159265358979323846;
constexpr lua_Number kRadiansPerDegree = kPi / 180.0;
constexpr int kRandMax = 32767;

// Fetches an argument as an int; a value that is not a number raises the usual argument error
// before any conversion.
int CheckInt(lua_State* L, int narg) { return luaO_num2int(luaL_checknumber(L, narg)); }

// One number in, one out.
template <lua_Number (*F)(lua_Number)>
int Unary(lua_State* L) {
  // Each instantiation is a separate plain function that can be registered in the table below.
  // Arguments after the first are ignored.
  lua_pushnumber(L, F(luaL_checknumber(L, 1)));
  return 1;
}

// The library's functions of one argument, named so that the template gets plain functions.
lua_Number Abs(lua_Number x) { return std::fabs(x); }
lua_Number Sin(lua_Number x) { return std::sin(x); }
lua_Number Cos(lua_Number x) { return std::cos(x); }
lua_Number Tan(lua_Number x) { return std::tan(x); }
// Outside [-1, 1] the result is a NaN, not a script error; Acos behaves the same way.
lua_Number Asin(lua_Number x) { return std::asin(x); }
lua_Number Acos(lua_Number x) { return std::acos(x); }
lua_Number Atan(lua_Number x) { return std::atan(x); }
lua_Number Ceil(lua_Number x) { return std::ceil(x); }
lua_Number Floor(lua_Number x) { return std::floor(x); }
lua_Number Sqrt(lua_Number x) { return std::sqrt(x); }
// Zero gives minus infinity and a negative number a NaN; neither raises a script error.
lua_Number Log(lua_Number x) { return std::log(x); }
lua_Number Log10(lua_Number x) { return std::log10(x); }
lua_Number Exp(lua_Number x) { return std::exp(x); }
// Dividing by pi/180 turns radians into degrees: pi gives 180. Rad is the inverse.
lua_Number Deg(lua_Number x) { return x / kRadiansPerDegree; }
lua_Number Rad(lua_Number x) { return x * kRadiansPerDegree; }

int math_atan2(lua_State* L) {
  // The first argument is y and the second x, so the signs of both choose the quadrant: (1, -1)
  // gives 3*pi/4.
  lua_pushnumber(L, std::atan2(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}

int math_mod(lua_State* L) {
  // fmod takes the sign of the dividend: mod(-5, 3) is -2, not 1. A zero divisor gives a NaN.
  lua_pushnumber(L, std::fmod(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}

int math_pow(lua_State* L) {
  lua_pushnumber(L, std::pow(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}

int math_frexp(lua_State* L) {
  int e;
  // Splits x into m * 2^e with m in [0.5, 1) for nonzero finite x: 8 gives 0.5 and 4, and zero
  // gives 0 and 0. math_ldexp puts the two back together.
  lua_pushnumber(L, std::frexp(luaL_checknumber(L, 1), &e));
  lua_pushnumber(L, e);
  return 2;
}

int math_ldexp(lua_State* L) {
  lua_pushnumber(L, std::ldexp(luaL_checknumber(L, 1), CheckInt(L, 2)));
  return 1;
}

int math_min(lua_State* L) {
  const int n = lua_gettop(L);
  // Reading argument 1 outside the loop makes a call with no arguments an error, so there is
  // always a starting value.
  lua_Number dmin = luaL_checknumber(L, 1);
  for (int i = 2; i <= n; i++) {
    const lua_Number d = luaL_checknumber(L, i);
    // A comparison with a NaN is false, so a later NaN is passed over, while a NaN as first
    // argument stays the result. math_max follows the same rule.
    if (d < dmin) dmin = d;
  }
  lua_pushnumber(L, dmin);
  return 1;
}

int math_max(lua_State* L) {
  const int n = lua_gettop(L);
  lua_Number dmax = luaL_checknumber(L, 1);
  for (int i = 2; i <= n; i++) {
    const lua_Number d = luaL_checknumber(L, i);
    if (d > dmax) dmax = d;
  }
  lua_pushnumber(L, dmax);
  return 1;
}

// r = (rand() % 32767) / 32767 lies in [0, 1). The bounds are ints; the arithmetic on them is
// done in doubles so that no range of ints can overflow.
int math_random(lua_State* L) {
  // The remainder keeps r below 1: a draw of 32767 counts as 0, and the largest r is 32766/32767.
  // The draw comes before the argument checks, so a call that fails them still advances the
  // generator.
  const lua_Number r = static_cast<lua_Number>(lua_hostrand() % kRandMax) / static_cast<lua_Number>(kRandMax);
  // The form is chosen by the number of arguments passed, so an explicit nil counts and then fails
  // the number check.
  switch (lua_gettop(L)) {
    case 0:
      lua_pushnumber(L, r);
      break;
    case 1: {
      const int u = CheckInt(L, 1);
      luaL_argcheck(L, 1 <= u, 1, "interval is empty");
      // With u = 10, r = 0 gives 1 and the largest r gives floor(9.9997) + 1 = 10, so both ends
      // can occur.
      lua_pushnumber(L, std::floor(r * u) + 1);
      break;
    }
    case 2: {
      const int l = CheckInt(L, 1);
      const int u = CheckInt(L, 2);
      luaL_argcheck(L, l <= u, 2, "interval is empty");
      // For the whole int range this is 4294967296, which an int could not hold.
      const lua_Number width = static_cast<lua_Number>(u) - static_cast<lua_Number>(l) + 1;
      // For (-2, 2) the width is 5: r = 0 gives -2 and the largest r gives 4 - 2 = 2.
      lua_pushnumber(L, std::floor(r * width) + l);
      break;
    }
    default:
      return luaL_error(L, "wrong number of arguments");
  }
  return 1;
}

int math_randomseed(lua_State* L) {
  // A negative seed wraps to unsigned: with a 32-bit int, -1 becomes 4294967295.
  lua_hostsrand(static_cast<unsigned>(CheckInt(L, 1)));
  return 0;
}

// The names here are the ones scripts use. The null pair must stay last, as it is how luaL_openlib
// finds the end.
const luaL_reg mathlib[] = {{"abs", Unary<Abs>},
                            {"sin", Unary<Sin>},
                            {"cos", Unary<Cos>},
                            {"tan", Unary<Tan>},
                            {"asin", Unary<Asin>},
                            {"acos", Unary<Acos>},
                            {"atan", Unary<Atan>},
                            {"atan2", math_atan2},
                            {"ceil", Unary<Ceil>},
                            {"floor", Unary<Floor>},
                            {"mod", math_mod},
                            {"frexp", math_frexp},
                            {"ldexp", math_ldexp},
                            {"sqrt", Unary<Sqrt>},
                            {"min", math_min},
                            {"max", math_max},
                            {"log", Unary<Log>},
                            {"log10", Unary<Log10>},
                            {"exp", Unary<Exp>},
                            {"deg", Unary<Deg>},
                            {"pow", math_pow},
                            {"rad", Unary<Rad>},
                            {"random", math_random},
                            {"randomseed", math_randomseed},
                            {nullptr, nullptr}};

}  // namespace

LUALIB_API int luaopen_math(lua_State* L) {
  // Leaves the library table on top of the stack, where the code below relies on it.
  luaL_openlib(L, LUA_MATHLIBNAME, mathlib, 0);
  lua_pushliteral(L, "pi");
  lua_pushnumber(L, kPi);
  // The key and value lie above the table, hence -3. The call pops both, leaving the table on top
  // again.
  lua_settable(L, -3);
  lua_pushliteral(L, "__pow");
  lua_pushcfunction(L, math_pow);
  // Stores through the globals pseudo-index, which does not depend on stack depth. The library
  // table is then on top once more and is the one result returned.
  lua_settable(L, LUA_GLOBALSINDEX);
  return 1;
}
