// libFuzzer target: string.find, gfind, gsub, format and tonumber (with rep, sub, byte and
// char) on fuzzer-chosen patterns, formats, subjects and numbers, called from a script under
// a count hook that stops it.
//
// Input: one byte chooses the operation, two choose number kinds, a 16-bit number follows,
// then the pattern (or format), the subject and, from the rest, the replacement.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/script/lua/lauxlib.h"
#include "fuzz/support/script_budget.h"
#include "engine/script/lua/lua.h"
#include "engine/script/lua/lualib.h"

namespace {

// The driver: OP, S, P, R, N, M and the format arguments A are globals.
const char kDriver[] =
    "local op, s, p, r, n, m = OP, S, P, R, N, M\n"
    "if op == 0 then return string.find(s, p, n)\n"
    "elseif op == 1 then return string.find(s, p, n, 1)\n"
    "elseif op == 2 then return string.find(s, p)\n"
    "elseif op == 3 then return string.gsub(s, p, r, m)\n"
    "elseif op == 4 then return string.gsub(s, p, function(a, b) if b then return b end return a .. r end)\n"
    "elseif op == 5 then\n"
    "  local c = 0\n"
    "  for a, b in string.gfind(s, p) do c = c + 1 if c > 1000 then break end end\n"
    "  return c\n"
    "elseif op == 6 then return string.format(p, unpack(A))\n"
    "elseif op == 7 then return tonumber(s, n), tonumber(s), tonumber(p, m)\n"
    "else return string.rep(s, m), string.sub(s, n, m), string.byte(s, n), string.char(m)\n"
    "end\n";

// Numbers where ints are wanted: ordinary ones and the edges of the int conversion.
double PickNumber(uint8_t kind, int16_t n) {
  switch (kind % 10) {
    case 0: return NAN;
    case 1: return INFINITY;
    case 2: return -INFINITY;
    case 3: return 2147483648.0;
    case 4: return -2147483649.0;
    case 5: return 4294967297.0;
    case 6: return 1e300;
    case 7: return n + 0.5;
    default: return n;
  }
}

// Backtracking costs grow with the subject's length to the power of the pattern's repetitions;
// inputs that would run for minutes are left out.
bool WithinWork(const std::string& p, const std::string& s) {
  int marks = 0;
  for (char c : p)
    if (c == '*' || c == '+' || c == '-' || c == '?') marks++;
  return s.size() <= 48 ? marks <= 4 : marks <= 2;
}

void SetString(lua_State* L, const char* name, const std::string& value) {
  lua_pushstring(L, name);
  lua_pushlstring(L, value.data(), value.size());
  lua_settable(L, LUA_GLOBALSINDEX);
}

void SetNumber(lua_State* L, const char* name, double value) {
  lua_pushstring(L, name);
  lua_pushnumber(L, value);
  lua_settable(L, LUA_GLOBALSINDEX);
}

int OpenLibraries(lua_State* L) {
  const lua_CFunction openers[] = {luaopen_base, luaopen_string, luaopen_table};
  for (lua_CFunction open : openers) {
    open(L);
    lua_settop(L, 0);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int op = in.ConsumeIntegralInRange<int>(0, 8);
  const uint8_t kindN = in.ConsumeIntegral<uint8_t>();
  const uint8_t kindM = in.ConsumeIntegral<uint8_t>();
  const int16_t n = in.ConsumeIntegral<int16_t>();
  const std::string p = in.ConsumeRandomLengthString(64);
  const std::string s = in.ConsumeRandomLengthString(256);
  const std::string r = in.ConsumeRemainingBytesAsString();
  if (op <= 5 && !WithinWork(p, s)) return 0;

  lua_State* L = lua_open();
  if (L == nullptr) return 0;
  if (lua_cpcall(L, OpenLibraries, nullptr) == 0) {
    SetNumber(L, "OP", op);
    SetString(L, "S", s);
    SetString(L, "P", p);
    SetString(L, "R", r.substr(0, 64));
    SetNumber(L, "N", PickNumber(kindN, n));
    // rep's count stays small so that its result does
    SetNumber(L, "M", PickNumber(kindM, op == 8 ? static_cast<int16_t>(n % 4096) : n));
    // format arguments: numbers and strings chosen by the bytes of the replacement
    lua_pushstring(L, "A");
    lua_newtable(L);
    for (int i = 0; i < 8; i++) {
      const uint8_t k = i < static_cast<int>(r.size()) ? static_cast<uint8_t>(r[i]) : 0;
      if (k & 0x80)
        lua_pushlstring(L, s.data(), (k & 0x7F) < static_cast<int>(s.size()) ? (k & 0x7F) : s.size());
      else
        lua_pushnumber(L, PickNumber(k, static_cast<int16_t>(n + i)));
      lua_rawseti(L, -2, i + 1);
    }
    lua_settable(L, LUA_GLOBALSINDEX);
    if (luaL_loadbuffer(L, kDriver, sizeof kDriver - 1, "=fuzz") == 0) {
      fuzz_support::ArmBudget(L);
      lua_pcall(L, 0, LUA_MULTRET, 0);
      lua_sethook(L, nullptr, 0, 0);
    }
  }
  lua_settop(L, 0);
  lua_close(L);
  return 0;
}
