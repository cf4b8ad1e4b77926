// The debug library of Lua 5.0.2 and the global "_TRACEBACK" (its traceback, the error
// handler of the interactive tools).
#include <cstdio>
#include <cstring>

#include "lauxlib.h"
#include "llimits.h"
#include "lua.h"
#include "lualib.h"

namespace {

int CheckInt(lua_State* L, int narg) { return luaO_num2int(luaL_checknumber(L, narg)); }

int OptInt(lua_State* L, int narg, int def) { return lua_isnoneornil(L, narg) ? def : CheckInt(L, narg); }

void settabss(lua_State* L, const char* i, const char* v) {
  lua_pushstring(L, i);
  lua_pushstring(L, v);
  lua_rawset(L, -3);
}

void settabsi(lua_State* L, const char* i, int v) {
  lua_pushstring(L, i);
  lua_pushnumber(L, v);
  lua_rawset(L, -3);
}

// getinfo(function or level [, what]): a table of the record's fields for the letters asked.
int getinfo(lua_State* L) {
  lua_Debug ar;
  const char* options = luaL_optstring(L, 2, "flnSu");
  if (lua_isnumber(L, 1)) {
    if (!lua_getstack(L, luaO_num2int(lua_tonumber(L, 1)), &ar)) {
      lua_pushnil(L);  // no such level
      return 1;
    }
  } else if (lua_isfunction(L, 1)) {
    lua_pushfstring(L, ">%s", options);
    options = lua_tostring(L, -1);  // kept alive by its slot
    lua_pushvalue(L, 1);
  } else {
    return luaL_argerror(L, 1, "function or level expected");
  }
  if (!lua_getinfo(L, options, &ar)) return luaL_argerror(L, 2, "invalid option");
  lua_newtable(L);
  for (; *options; options++) {
    switch (*options) {
      case 'S':
        settabss(L, "source", ar.source);
        settabss(L, "short_src", ar.short_src);
        settabsi(L, "linedefined", ar.linedefined);
        settabss(L, "what", ar.what);
        break;
      case 'l':
        settabsi(L, "currentline", ar.currentline);
        break;
      case 'u':
        settabsi(L, "nups", ar.nups);
        break;
      case 'n':
        settabss(L, "name", ar.name);
        settabss(L, "namewhat", ar.namewhat);
        break;
      case 'f':  // lua_getinfo pushed the function below the table
        lua_pushliteral(L, "func");
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
        break;
      default:
        break;
    }
  }
  return 1;
}

int getlocal(lua_State* L) {
  lua_Debug ar;
  if (!lua_getstack(L, CheckInt(L, 1), &ar)) return luaL_argerror(L, 1, "level out of range");
  const char* name = lua_getlocal(L, &ar, CheckInt(L, 2));
  if (name == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushstring(L, name);
  lua_pushvalue(L, -2);
  return 2;
}

int setlocal(lua_State* L) {
  lua_Debug ar;
  if (!lua_getstack(L, CheckInt(L, 1), &ar)) return luaL_argerror(L, 1, "level out of range");
  luaL_checkany(L, 3);
  lua_pushstring(L, lua_setlocal(L, &ar, CheckInt(L, 2)));
  return 1;
}

// The upvalues of C functions are out of reach of scripts.
int auxupvalue(lua_State* L, int get) {
  const int n = CheckInt(L, 2);
  luaL_checktype(L, 1, LUA_TFUNCTION);
  if (lua_iscfunction(L, 1)) return 0;
  const char* name = get ? lua_getupvalue(L, 1, n) : lua_setupvalue(L, 1, n);
  if (name == nullptr) return 0;
  lua_pushstring(L, name);
  lua_insert(L, -(get + 1));
  return get + 1;
}

int getupvalue(lua_State* L) { return auxupvalue(L, 1); }

int setupvalue(lua_State* L) {
  luaL_checkany(L, 3);
  return auxupvalue(L, 0);
}

// ---------------------------------------------------------------------------
// Hooks set from scripts: one C hook that calls the script function kept in the registry.

const char KEY_HOOK = 'h';

void hookf(lua_State* L, lua_Debug* ar) {
  static const char* const hooknames[] = {"call", "return", "line", "count", "tail return"};
  lua_pushlightuserdata(L, const_cast<char*>(&KEY_HOOK));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_isfunction(L, -1)) {
    const int event = ar->event;
    lua_pushstring(L, event >= 0 && event <= LUA_HOOKTAILRET ? hooknames[event] : "?");
    if (ar->currentline >= 0)
      lua_pushnumber(L, ar->currentline);
    else
      lua_pushnil(L);
    lua_call(L, 2, 0);
  } else {
    lua_pop(L, 1);
  }
}

int makemask(const char* smask, int count) {
  int mask = 0;
  if (strchr(smask, 'c')) mask |= LUA_MASKCALL;
  if (strchr(smask, 'r')) mask |= LUA_MASKRET;
  if (strchr(smask, 'l')) mask |= LUA_MASKLINE;
  if (count > 0) mask |= LUA_MASKCOUNT;
  return mask;
}

char* unmakemask(int mask, char* smask) {
  int i = 0;
  if (mask & LUA_MASKCALL) smask[i++] = 'c';
  if (mask & LUA_MASKRET) smask[i++] = 'r';
  if (mask & LUA_MASKLINE) smask[i++] = 'l';
  smask[i] = '\0';
  return smask;
}

int sethook(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {
    lua_settop(L, 1);
    lua_sethook(L, nullptr, 0, 0);  // hooks off
  } else {
    const char* smask = luaL_checkstring(L, 2);
    const int count = OptInt(L, 3, 0);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_sethook(L, hookf, makemask(smask, count), count);
  }
  lua_pushlightuserdata(L, const_cast<char*>(&KEY_HOOK));
  lua_pushvalue(L, 1);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 0;
}

int gethook(lua_State* L) {
  char buff[5];
  const int mask = lua_gethookmask(L);
  const lua_Hook hook = lua_gethook(L);
  if (hook != nullptr && hook != hookf) {  // set from C (the script server's, the debugger's)
    lua_pushliteral(L, "external hook");
  } else {
    lua_pushlightuserdata(L, const_cast<char*>(&KEY_HOOK));
    lua_rawget(L, LUA_REGISTRYINDEX);
  }
  lua_pushstring(L, unmakemask(mask, buff));
  lua_pushnumber(L, lua_gethookcount(L));
  return 3;
}

// ---------------------------------------------------------------------------
// The interactive prompt: lines from the standard input until "cont" or the end.

int debug(lua_State* L) {
  for (;;) {
    char buffer[250];
    fputs("lua_debug> ", stderr);
    if (fgets(buffer, sizeof buffer, stdin) == nullptr || strcmp(buffer, "cont\n") == 0) return 0;
    lua_dostring(L, buffer);
    lua_settop(L, 0);  // whatever the line returned
  }
}

// ---------------------------------------------------------------------------
// traceback: the first levels, then "..." and the outermost ones when the stack is deep.

constexpr int kLevels1 = 12;  // the part shown from the top
constexpr int kLevels2 = 10;  // the part shown from the bottom

int errorfb(lua_State* L) {
  int level = 1;  // level 0 is this function
  bool firstpart = true;
  lua_Debug ar;
  if (lua_gettop(L) == 0) {
    lua_pushliteral(L, "");
  } else if (!lua_isstring(L, 1)) {
    return 1;  // not a message: it goes back unchanged
  } else {
    lua_settop(L, 1);
    lua_pushliteral(L, "\n");
  }
  lua_pushliteral(L, "stack traceback:");
  while (lua_getstack(L, level++, &ar)) {
    if (level > kLevels1 && firstpart) {
      if (!lua_getstack(L, level + kLevels2, &ar)) {
        level--;  // few enough levels left: show them all
      } else {
        lua_pushliteral(L, "\n\t...");
        while (lua_getstack(L, level + kLevels2, &ar)) level++;
      }
      firstpart = false;
      continue;
    }
    lua_pushliteral(L, "\n\t");
    lua_getinfo(L, "Snl", &ar);
    lua_pushfstring(L, "%s:", ar.short_src);
    if (ar.currentline > 0) lua_pushfstring(L, "%d:", ar.currentline);
    switch (*ar.namewhat) {
      case 'g':  // global
      case 'l':  // local
      case 'f':  // field
      case 'm':  // method
        lua_pushfstring(L, " in function `%s'", ar.name);
        break;
      default:
        if (*ar.what == 'm')
          lua_pushliteral(L, " in main chunk");
        else if (*ar.what == 'C' || *ar.what == 't')
          lua_pushliteral(L, " ?");  // a C function or a lost tail call
        else
          lua_pushfstring(L, " in function <%s:%d>", ar.short_src, ar.linedefined);
        break;
    }
    lua_concat(L, lua_gettop(L));
  }
  lua_concat(L, lua_gettop(L));
  return 1;
}

const luaL_reg dblib[] = {{"getlocal", getlocal},     {"getinfo", getinfo},   {"gethook", gethook},
                          {"getupvalue", getupvalue}, {"sethook", sethook},   {"setlocal", setlocal},
                          {"setupvalue", setupvalue}, {"debug", debug},       {"traceback", errorfb},
                          {nullptr, nullptr}};

}  // namespace

LUALIB_API int luaopen_debug(lua_State* L) {
  luaL_openlib(L, LUA_DBLIBNAME, dblib, 0);
  lua_pushliteral(L, "_TRACEBACK");
  lua_pushcfunction(L, errorfb);
  lua_settable(L, LUA_GLOBALSINDEX);
  return 1;
}
