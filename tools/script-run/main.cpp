// script-run FILE: opens a script state, runs FILE in it and reports the first error.
// Exit status 0 when the chunk ran to its end, 1 otherwise.
#include <cstdio>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "engine/script/lua/lualib.h"

// The standard libraries are linked in only once they exist: a missing opener resolves to
// null and is skipped.
LUALIB_API int luaopen_base(lua_State* L) __attribute__((weak));
LUALIB_API int luaopen_table(lua_State* L) __attribute__((weak));
LUALIB_API int luaopen_io(lua_State* L) __attribute__((weak));
LUALIB_API int luaopen_string(lua_State* L) __attribute__((weak));
LUALIB_API int luaopen_math(lua_State* L) __attribute__((weak));
LUALIB_API int luaopen_debug(lua_State* L) __attribute__((weak));

namespace {

int OpenLibraries(lua_State* L) {
  lua_CFunction const openers[] = {luaopen_base, luaopen_table,  luaopen_io,
                                   luaopen_string, luaopen_math, luaopen_debug};
  for (lua_CFunction open : openers) {
    if (open == nullptr) continue;
    open(L);
    lua_settop(L, 0);
  }
  return 0;
}

void ReportTop(lua_State* L) {
  const char* msg = lua_tostring(L, -1);
  std::fprintf(stderr, "%s\n", msg != nullptr ? msg : "(error object is not a string)");
  std::fflush(stderr);
}

int Run(lua_State* L, const char* file) {
  if (lua_cpcall(L, OpenLibraries, nullptr) != 0) {
    ReportTop(L);
    return 1;
  }
  int status = luaL_loadfile(L, file);
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) {
    ReportTop(L);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: script-run FILE\n");
    return 1;
  }
  lua_State* L = lua_open();
  if (L == nullptr) {
    std::fprintf(stderr, "script-run: cannot create a script state\n");
    return 1;
  }
  const int result = Run(L, argv[1]);
  lua_close(L);
  return result;
}
