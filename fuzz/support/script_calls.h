#pragma once
// Calls of script functions chosen and fed by the fuzzer's bytes, in a script state that lives
// across inputs: a table of functions (each with its "home", the pool slot of a value of its
// own class, or 0), a pool of values the arguments are picked from and the first results go
// to, and the globals put back after every input.
//
// A call is a byte choosing the function (two, the first the low one, when there are more
// than 256 functions), a byte whose value modulo 5 is the argument count,
// one byte per argument choosing a value of the pool (0xF8 and above: the function's home,
// when it has one), and a byte choosing the pool slot that takes the first result.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/stringW.h"
#include "engine/script/ScriptStrW.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "fuzz/support/script_budget.h"

namespace fuzz_support {

// Strings and wide strings longer than this are not kept in the pool, so repeated joins
// cannot grow memory without bound (wide texts live outside the machine's budget).
constexpr size_t kMaxKeptLength = 4096;
constexpr int kMaxCalls = 256;

struct CallDriver {
  lua_State* L = nullptr;
  int callables = LUA_NOREF;
  int callableCount = 0;
  std::vector<int> homes;  // per function (from 1), the pool slot of its class's value or 0
  int globals = LUA_NOREF;  // a copy of the globals as they were after the setup
  int globalCount = 0;
  bool trace = false;  // every failed call prints its message on standard error
  // With the trace: every call prints its function's name (when named here) and the pool
  // slots of its arguments before it runs, so that the calls before a crash show.
  bool traceCalls = false;
  std::vector<std::string> names;  // per function (from 1), or empty
};

// Puts back every global the calls changed, added or removed (t[k] = v with the globals
// table as t, should a call ever reach it). The fixes are collected first: the globals may
// not change during their own traversal.
inline void RestoreGlobals(CallDriver& d) {
  lua_State* L = d.L;
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, d.globals);
  const int saved = lua_gettop(L);
  lua_newtable(L);  // key -> saved value (nil for an added key)
  const int fixes = lua_gettop(L);
  lua_newtable(L);  // the added keys, as an array
  const int added = lua_gettop(L);
  int addedCount = 0;
  int kept = 0;  // keys present in both
  bool changed = false;
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
    lua_pushvalue(L, -2);
    lua_rawget(L, saved);
    if (lua_isnil(L, -1)) {
      lua_pushvalue(L, -3);
      lua_rawseti(L, added, ++addedCount);
    } else {
      ++kept;
      if (!lua_rawequal(L, -1, -2)) {
        changed = true;
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -2);
        lua_rawset(L, fixes);
      }
    }
    lua_pop(L, 2);
  }
  // Keys of the copy that are gone; only looked for when some are.
  if (kept != d.globalCount) {
    changed = true;
    lua_pushnil(L);
    while (lua_next(L, saved) != 0) {
      lua_pushvalue(L, -2);
      lua_rawget(L, LUA_GLOBALSINDEX);
      if (lua_isnil(L, -1)) {
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        lua_rawset(L, fixes);
      }
      lua_pop(L, 2);
    }
  }
  if (changed) {
    lua_pushnil(L);
    while (lua_next(L, fixes) != 0) {
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, LUA_GLOBALSINDEX);
    }
  }
  for (int i = 1; i <= addedCount; ++i) {
    lua_rawgeti(L, added, i);
    lua_pushnil(L);
    lua_rawset(L, LUA_GLOBALSINDEX);
  }
  lua_settop(L, top);
}

inline void SaveGlobals(CallDriver& d) {
  lua_State* L = d.L;
  lua_newtable(L);
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, -4);
    ++d.globalCount;
  }
  d.globals = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Front-to-back reading of the input; zeros once it is used up.
struct Bytes {
  const uint8_t* p;
  size_t left;
  bool Empty() const { return left == 0; }
  unsigned Next() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
};

// The first result goes to its pool slot unless it is a text too long to keep.
inline bool Keepable(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) return lua_strlen(L, index) <= kMaxKeptLength;
  if (const StrW* s = tln::GetStrWArg(L, index)) return static_cast<size_t>(s->Length()) <= kMaxKeptLength;
  return true;
}

inline void RunCalls(CallDriver& d, Bytes& in, int pool, int poolSize) {
  lua_State* L = d.L;
  lua_rawgeti(L, LUA_REGISTRYINDEX, d.callables);
  const int functions = lua_gettop(L);
  for (int call = 0; call < kMaxCalls && !in.Empty(); ++call) {
    unsigned choice = in.Next();
    if (d.callableCount > 256) choice |= in.Next() << 8;
    const int which = static_cast<int>(choice % static_cast<unsigned>(d.callableCount)) + 1;
    const int argc = static_cast<int>(in.Next() % 5);
    lua_rawgeti(L, functions, which);
    for (int a = 0; a < argc; ++a) {
      const unsigned pick = in.Next();
      const int home = d.homes[which];
      const int from = pick >= 0xF8 && home > 0 ? home : static_cast<int>(pick % poolSize) + 1;
      if (d.traceCalls) std::fprintf(stderr, "  argument %d: slot %d\n", a + 1, from);
      lua_rawgeti(L, pool, from);
    }
    const int slot = static_cast<int>(in.Next() % poolSize) + 1;
    if (d.traceCalls) {
      std::fprintf(stderr, "call %d %s with %d arguments\n", which,
                   static_cast<size_t>(which) < d.names.size() ? d.names[which].c_str() : "", argc);
    }
    const int status = lua_pcall(L, argc, 1, 0);
    if (status != 0) {
      if (d.trace) {
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "call %d: %s\n", which, message ? message : "(not a string)");
      }
      lua_pop(L, 1);
      // The budget is spent: the rest of the input would only be stopped again.
      if (g_instructions > kInstructionBudget) break;
      continue;
    }
    if (Keepable(L, -1)) {
      lua_rawseti(L, pool, slot);
    } else {
      lua_pop(L, 1);
    }
  }
  lua_settop(L, functions - 1);
}

// Calls the pool maker, found on the stack under its argc arguments (the budget armed before
// they were pushed), and runs the calls over the pool it gives (the pool and its size); the
// stack and the hook are cleared afterwards.
inline void RunOverPool(CallDriver& d, Bytes& in, int argc) {
  lua_State* L = d.L;
  if (lua_pcall(L, argc, 2, 0) == 0) {
    const int poolSize = static_cast<int>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    if (poolSize > 0) RunCalls(d, in, lua_gettop(L), poolSize);
  }
  lua_sethook(L, nullptr, 0, 0);
  lua_settop(L, 0);
}

}  // namespace fuzz_support
