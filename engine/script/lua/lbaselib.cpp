// The base library (the globals and "coroutine"): Lua 5.0.2's functions, arguments, results
// and messages. Everything goes through the C API, so each store and pop is a counted one.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lauxlib.h"
#include "llimits.h"
#include "lua.h"
#include "lualib.h"

namespace {

// Integer arguments convert through the machine's number-to-int rule (no undefined
// behaviour for huge numbers or NaN).
int CheckInt(lua_State* L, int narg) { return luaO_num2int(luaL_checknumber(L, narg)); }

int OptInt(lua_State* L, int narg, int def) { return lua_isnoneornil(L, narg) ? def : CheckInt(L, narg); }

// ---------------------------------------------------------------------------
// Output.

// Each argument goes through the global "tostring" as it is when print is called, so a
// replaced "tostring" (the script server's) decides the text.
int luaB_print(lua_State* L) {
  const int n = lua_gettop(L);
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    const char* s = lua_tostring(L, -1);
    if (s == nullptr) return luaL_error(L, "`tostring' must return a string to `print'");
    if (i > 1) fputs("\t", stdout);
    fputs(s, stdout);
    lua_pop(L, 1);
  }
  fputs("\n", stdout);
  return 0;
}

// ---------------------------------------------------------------------------
// Numbers and text.

// strtoul as the original's 32-bit C runtime computes it: leading blanks, a sign, an optional
// "0x" for base 16, digits below the base; a magnitude above 2^32-1 gives 2^32-1 and a
// minus sign negates modulo 2^32. *end is where the digits stop (s itself when there are none).
unsigned long long StrToUl32(const char* s, int base, const char** end) {
  const char* p = s;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    p++;
  }
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2])))
    p += 2;
  const unsigned long long limit = 0xFFFFFFFFull;
  unsigned long long value = 0;
  bool overflow = false;
  const char* digits = p;
  for (;; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    int d;  // ASCII digits and letters only, whatever the locale
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      break;
    if (d >= base) break;
    if (!overflow) {
      value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
      if (value > limit) overflow = true;
    }
  }
  if (p == digits) {
    *end = s;
    return 0;
  }
  *end = p;
  if (overflow) return limit;
  return negative ? ((limit + 1 - value) & limit) : value;
}

int luaB_tonumber(lua_State* L) {
  const int base = OptInt(L, 2, 10);
  if (base == 10) {  // the machine's own conversion
    luaL_checkany(L, 1);
    if (lua_isnumber(L, 1)) {
      lua_pushnumber(L, lua_tonumber(L, 1));
      return 1;
    }
  } else {
    const char* s1 = luaL_checkstring(L, 1);
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    const char* s2 = s1;
    const unsigned long long n = StrToUl32(s1, base, &s2);
    if (s1 != s2) {  // at least one digit
      while (isspace(static_cast<unsigned char>(*s2))) s2++;
      if (*s2 == '\0') {
        lua_pushnumber(L, static_cast<lua_Number>(n));
        return 1;
      }
    }
  }
  lua_pushnil(L);
  return 1;
}

int luaB_tostring(lua_State* L) {
  char buff[128];
  luaL_checkany(L, 1);
  if (luaL_callmeta(L, 1, "__tostring")) return 1;
  switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
      lua_pushstring(L, lua_tostring(L, 1));
      return 1;
    case LUA_TSTRING:
      lua_pushvalue(L, 1);
      return 1;
    case LUA_TBOOLEAN:
      lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false");
      return 1;
    case LUA_TTABLE:
      snprintf(buff, sizeof buff, "table: %p", lua_topointer(L, 1));
      break;
    case LUA_TFUNCTION:
      snprintf(buff, sizeof buff, "function: %p", lua_topointer(L, 1));
      break;
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
      snprintf(buff, sizeof buff, "userdata: %p", lua_touserdata(L, 1));
      break;
    case LUA_TTHREAD:
      snprintf(buff, sizeof buff, "thread: %p", static_cast<void*>(lua_tothread(L, 1)));
      break;
    default:
      lua_pushliteral(L, "nil");
      return 1;
  }
  lua_pushstring(L, buff);
  return 1;
}

int luaB_type(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushstring(L, lua_typename(L, lua_type(L, 1)));
  return 1;
}

// ---------------------------------------------------------------------------
// Errors and protected calls.

int luaB_error(lua_State* L) {
  const int level = OptInt(L, 2, 1);
  luaL_checkany(L, 1);
  if (!lua_isstring(L, 1) || level == 0) {
    lua_pushvalue(L, 1);  // the message goes on unchanged
  } else {
    luaL_where(L, level);
    lua_pushvalue(L, 1);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

int luaB_assert(lua_State* L) {
  luaL_checkany(L, 1);
  if (!lua_toboolean(L, 1)) return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
  return lua_gettop(L);
}

int luaB_pcall(lua_State* L) {
  luaL_checkany(L, 1);
  const int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
  lua_pushboolean(L, status == 0);
  lua_insert(L, 1);
  return lua_gettop(L);  // the status and every result (or the message)
}

int luaB_xpcall(lua_State* L) {
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_insert(L, 1);  // the handler below the function
  const int status = lua_pcall(L, 0, LUA_MULTRET, 1);
  lua_pushboolean(L, status == 0);
  lua_replace(L, 1);
  return lua_gettop(L);
}

// ---------------------------------------------------------------------------
// Metatables and environments.

int luaB_getmetatable(lua_State* L) {
  luaL_checkany(L, 1);
  if (!lua_getmetatable(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  luaL_getmetafield(L, 1, "__metatable");  // a protecting field is shown in its place
  return 1;
}

int luaB_setmetatable(lua_State* L) {
  const int t = lua_type(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
  if (luaL_getmetafield(L, 1, "__metatable")) luaL_error(L, "cannot change a protected metatable");
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

// Pushes the function named by argument 1: the function itself, or the one at that level.
void getfunc(lua_State* L) {
  if (lua_isfunction(L, 1)) {
    lua_pushvalue(L, 1);
    return;
  }
  lua_Debug ar;
  const int level = OptInt(L, 1, 1);
  luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
  if (lua_getstack(L, level, &ar) == 0) luaL_argerror(L, 1, "invalid level");
  lua_getinfo(L, "f", &ar);
  if (lua_isnil(L, -1)) luaL_error(L, "no function environment for tail call at level %d", level);
}

// Pushes the "__fenv" field of the environment on the top; 1 when it is set.
int aux_getfenv(lua_State* L) {
  lua_getfenv(L, -1);
  lua_pushliteral(L, "__fenv");
  lua_rawget(L, -2);
  return !lua_isnil(L, -1);
}

int luaB_getfenv(lua_State* L) {
  getfunc(L);
  if (!aux_getfenv(L)) lua_pop(L, 1);  // no "__fenv": the environment itself
  return 1;
}

int luaB_setfenv(lua_State* L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  getfunc(L);
  if (aux_getfenv(L)) luaL_error(L, "`setfenv' cannot change a protected environment");
  lua_pop(L, 2);  // "__fenv" and the old environment
  lua_pushvalue(L, 2);
  if (lua_isnumber(L, 1) && lua_tonumber(L, 1) == 0)
    lua_replace(L, LUA_GLOBALSINDEX);  // level 0: the thread's globals
  else if (lua_setfenv(L, -2) == 0)
    luaL_error(L, "`setfenv' cannot change environment of given function");
  return 0;
}

// ---------------------------------------------------------------------------
// Raw access and traversal.

int luaB_rawequal(lua_State* L) {
  luaL_checkany(L, 1);
  luaL_checkany(L, 2);
  lua_pushboolean(L, lua_rawequal(L, 1, 2));
  return 1;
}

int luaB_rawget(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_rawget(L, 1);
  return 1;
}

int luaB_rawset(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  luaL_checkany(L, 3);
  lua_settop(L, 3);
  lua_rawset(L, 1);
  return 1;  // the table
}

int luaB_next(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);  // a missing key starts the traversal
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

int luaB_pairs(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushliteral(L, "next");
  lua_rawget(L, LUA_GLOBALSINDEX);  // the generator is the global "next" of the moment
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  return 3;
}

// Both the opener of the loop (one argument) and its generator (table and index).
int luaB_ipairs(lua_State* L) {
  const lua_Number i = lua_tonumber(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  if (i == 0 && lua_isnone(L, 2)) {  // the loop starts
    lua_pushliteral(L, "ipairs");
    lua_rawget(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, 1);
    lua_pushnumber(L, 0);
    return 3;
  }
  const int next = luaO_num2int(i + 1);
  lua_pushnumber(L, next);
  lua_rawgeti(L, 1, next);
  return lua_isnil(L, -1) ? 0 : 2;
}

int luaB_unpack(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int n = luaL_getn(L, 1);
  luaL_checkstack(L, n, "table too big to unpack");
  for (int i = 1; i <= n; i++) lua_rawgeti(L, 1, i);
  return n;
}

// ---------------------------------------------------------------------------
// Memory: the threshold only changes what gcinfo reports (nothing is ever collected).

int luaB_gcinfo(lua_State* L) {
  lua_pushnumber(L, lua_getgccount(L));
  lua_pushnumber(L, lua_getgcthreshold(L));
  return 2;
}

int luaB_collectgarbage(lua_State* L) {
  lua_setgcthreshold(L, OptInt(L, 1, 0));
  return 0;
}

// ---------------------------------------------------------------------------
// Loading chunks.

// The loaded function, or nil and the message.
int load_aux(lua_State* L, int status) {
  if (status == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

int luaB_loadstring(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  const char* chunkname = luaL_optstring(L, 2, s);
  return load_aux(L, luaL_loadbuffer(L, s, l, chunkname));
}

int luaB_loadfile(lua_State* L) {
  const char* fname = luaL_optstring(L, 1, nullptr);
  return load_aux(L, luaL_loadfile(L, fname));
}

int luaB_dofile(lua_State* L) {
  const char* fname = luaL_optstring(L, 1, nullptr);
  const int n = lua_gettop(L);
  if (luaL_loadfile(L, fname) != 0) lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - n;
}

// ---------------------------------------------------------------------------
// require.

constexpr char kPathSep = ';';
constexpr char kPathMark = '?';
constexpr const char* kPathDefault = "?;?.lua";

// Pushes the search path: the global LUA_PATH when it converts to a string, else the
// environment variable, else the default. The text stays alive in its stack slot.
const char* pushpath(lua_State* L) {
  lua_getglobal(L, "LUA_PATH");
  const char* path = lua_tostring(L, -1);
  if (path != nullptr) return path;
  lua_pop(L, 1);
  path = getenv("LUA_PATH");
  if (path == nullptr) path = kPathDefault;
  lua_pushstring(L, path);
  return lua_tostring(L, -1);
}

// Pushes the next template of the path and returns where the rest starts; null at the end.
const char* pushnextpath(lua_State* L, const char* path) {
  if (*path == '\0') return nullptr;
  if (*path == kPathSep) path++;
  const char* l = strchr(path, kPathSep);
  if (l == nullptr) l = path + strlen(path);
  lua_pushlstring(L, path, static_cast<size_t>(l - path));
  return l;
}

// Replaces the template on the top by the file name: each mark becomes the package name.
void pushcomposename(lua_State* L) {
  const char* path = lua_tostring(L, -1);
  const char* wild;
  int n = 1;
  while ((wild = strchr(path, kPathMark)) != nullptr) {
    // room for the prefix, the name and the final suffix
    luaL_checkstack(L, 3, "too many marks in a path component");
    lua_pushlstring(L, path, static_cast<size_t>(wild - path));
    lua_pushvalue(L, 1);
    path = wild + 1;
    n += 2;
  }
  lua_pushstring(L, path);
  lua_concat(L, n);
}

int luaB_require(lua_State* L) {
  luaL_checkstring(L, 1);
  lua_settop(L, 1);
  lua_getglobal(L, "_LOADED");  // 2
  if (!lua_istable(L, 2)) return luaL_error(L, "`_LOADED' is not a table");
  const char* path = pushpath(L);  // 3
  lua_pushvalue(L, 1);
  lua_rawget(L, 2);  // 4
  if (lua_toboolean(L, -1)) return 1;  // loaded before: its recorded value
  int status = LUA_ERRFILE;
  while (status == LUA_ERRFILE) {
    lua_settop(L, 4);
    path = pushnextpath(L, path);
    if (path == nullptr) break;
    pushcomposename(L);
    status = luaL_loadfile(L, lua_tostring(L, -1));
  }
  switch (status) {
    case 0: {
      lua_getglobal(L, "_REQUIREDNAME");  // saved, below the chunk
      lua_insert(L, -2);
      lua_pushvalue(L, 1);
      lua_setglobal(L, "_REQUIREDNAME");
      lua_call(L, 0, 1);
      lua_insert(L, -2);  // the result below the saved name
      lua_setglobal(L, "_REQUIREDNAME");
      if (lua_isnil(L, -1)) {  // a chunk that returns nothing counts as loaded
        lua_pushboolean(L, 1);
        lua_replace(L, -2);
      }
      lua_pushvalue(L, 1);
      lua_pushvalue(L, -2);
      lua_rawset(L, 2);
      return 1;
    }
    case LUA_ERRFILE:
      return luaL_error(L, "could not load package `%s' from path `%s'", lua_tostring(L, 1), lua_tostring(L, 3));
    default:
      return luaL_error(L, "error loading package `%s' (%s)", lua_tostring(L, 1), lua_tostring(L, -1));
  }
}

// ---------------------------------------------------------------------------
// newproxy: a userdata without contents, with no metatable, a new one, or the one of another
// proxy. Its upvalue records the metatables it made (weak keys as published; the machine
// counts references, so the record simply keeps them).

int luaB_newproxy(lua_State* L) {
  lua_settop(L, 1);
  lua_newuserdata(L, 0);  // 2
  if (lua_toboolean(L, 1) == 0) return 1;
  if (lua_isboolean(L, 1)) {
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_pushboolean(L, 1);
    lua_rawset(L, lua_upvalueindex(1));  // record[m] = true
  } else {
    int validproxy = 0;
    if (lua_getmetatable(L, 1)) {
      lua_rawget(L, lua_upvalueindex(1));
      validproxy = lua_toboolean(L, -1);
      lua_pop(L, 1);
    }
    luaL_argcheck(L, validproxy, 1, "boolean or proxy expected");
    lua_getmetatable(L, 1);
  }
  lua_setmetatable(L, 2);
  return 1;
}

// ---------------------------------------------------------------------------
// Coroutines.

// Moves narg values into co and resumes it; the number of results moved back, or -1 with
// the error object on the top of L.
int auxresume(lua_State* L, lua_State* co, int narg) {
  if (!lua_checkstack(co, narg)) luaL_error(L, "too many arguments to resume");
  lua_xmove(L, co, narg);
  const int status = lua_resume(co, narg);
  if (status == 0) {
    const int nres = lua_gettop(co);
    if (!lua_checkstack(L, nres)) luaL_error(L, "too many results to resume");
    lua_xmove(co, L, nres);
    return nres;
  }
  lua_xmove(co, L, 1);
  return -1;
}

int luaB_coresume(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co, 1, "coroutine expected");
  const int r = auxresume(L, co, lua_gettop(L) - 1);
  if (r < 0) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;  // false and the message
  }
  lua_pushboolean(L, 1);
  lua_insert(L, -(r + 1));
  return r + 1;  // true and the values
}

int auxwrap(lua_State* L) {
  lua_State* co = lua_tothread(L, lua_upvalueindex(1));
  const int r = auxresume(L, co, lua_gettop(L));
  if (r < 0) {
    if (lua_isstring(L, -1)) {  // a text error gets the caller's position
      luaL_where(L, 1);
      lua_insert(L, -2);
      lua_concat(L, 2);
    }
    lua_error(L);
  }
  return r;
}

int luaB_cocreate(lua_State* L) {
  lua_State* NL = lua_newthread(L);
  luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
  lua_pushvalue(L, 1);
  lua_xmove(L, NL, 1);  // the body becomes the coroutine's first value
  return 1;
}

int luaB_cowrap(lua_State* L) {
  luaB_cocreate(L);
  lua_pushcclosure(L, auxwrap, 1);
  return 1;
}

int luaB_yield(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

int luaB_costatus(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co, 1, "coroutine expected");
  if (L == co) {
    lua_pushliteral(L, "running");
  } else {
    lua_Debug ar;
    if (lua_getstack(co, 0, &ar) == 0 && lua_gettop(co) == 0)
      lua_pushliteral(L, "dead");
    else
      lua_pushliteral(L, "suspended");
  }
  return 1;
}

const luaL_reg base_funcs[] = {{"error", luaB_error},
                               {"getmetatable", luaB_getmetatable},
                               {"setmetatable", luaB_setmetatable},
                               {"getfenv", luaB_getfenv},
                               {"setfenv", luaB_setfenv},
                               {"next", luaB_next},
                               {"ipairs", luaB_ipairs},
                               {"pairs", luaB_pairs},
                               {"print", luaB_print},
                               {"tonumber", luaB_tonumber},
                               {"tostring", luaB_tostring},
                               {"type", luaB_type},
                               {"assert", luaB_assert},
                               {"unpack", luaB_unpack},
                               {"rawequal", luaB_rawequal},
                               {"rawget", luaB_rawget},
                               {"rawset", luaB_rawset},
                               {"pcall", luaB_pcall},
                               {"xpcall", luaB_xpcall},
                               {"collectgarbage", luaB_collectgarbage},
                               {"gcinfo", luaB_gcinfo},
                               {"loadfile", luaB_loadfile},
                               {"dofile", luaB_dofile},
                               {"loadstring", luaB_loadstring},
                               {"require", luaB_require},
                               {nullptr, nullptr}};

const luaL_reg co_funcs[] = {{"create", luaB_cocreate}, {"wrap", luaB_cowrap},     {"resume", luaB_coresume},
                             {"yield", luaB_yield},     {"status", luaB_costatus}, {nullptr, nullptr}};

}  // namespace

// Base functions, then "_VERSION", "newproxy" and "_G" in the globals; then the "coroutine"
// table and the empty "_LOADED". Leaves the globals table on the stack.
LUALIB_API int luaopen_base(lua_State* L) {
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  luaL_openlib(L, nullptr, base_funcs, 0);  // without a name: into the table on the top
  lua_pushliteral(L, "_VERSION");
  lua_pushliteral(L, LUA_VERSION);
  lua_rawset(L, -3);
  lua_pushliteral(L, "newproxy");
  lua_newtable(L);  // the record of proxy metatables is its own metatable, weak in its keys
  lua_pushvalue(L, -1);
  lua_setmetatable(L, -2);
  lua_pushliteral(L, "__mode");
  lua_pushliteral(L, "k");
  lua_rawset(L, -3);
  lua_pushcclosure(L, luaB_newproxy, 1);
  lua_rawset(L, -3);
  lua_pushliteral(L, "_G");
  lua_pushvalue(L, -2);
  lua_rawset(L, -3);
  luaL_openlib(L, LUA_COLIBNAME, co_funcs, 0);
  lua_pop(L, 1);  // the coroutine table
  lua_newtable(L);
  lua_setglobal(L, "_LOADED");
  return 1;
}
