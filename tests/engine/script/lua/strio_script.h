#pragma once
// A state with the standard libraries opened in the script server's order, and a runner that
// shows a chunk's results (or its error) as one line of text.
#include <cstring>
#include <string>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "engine/script/lua/lualib.h"
#include "lua_test_state.h"
#include "tests/support/case_table.h"

namespace tln_strio_test {

inline int OpenLibraries(lua_State* L) {
  const lua_CFunction openers[] = {luaopen_base, luaopen_string, luaopen_math, luaopen_io, luaopen_debug, luaopen_table};
  for (lua_CFunction open : openers) {
    open(L);
    lua_settop(L, 0);
  }
  return 0;
}

class LibTest : public tln_test::LuaStateTest {
 protected:
  void SetUp() override {
    LuaStateTest::SetUp();
    ASSERT_EQ(lua_cpcall(L, OpenLibraries, nullptr), 0);
    lua_settop(L, 0);
  }
  void TearDown() override {
    if (L) lua_settop(L, 0);
    LuaStateTest::TearDown();
  }

  // Text of the value at idx: strings as they are, other values as tostring shows their type.
  std::string Show(int idx) {
    switch (lua_type(L, idx)) {
      case LUA_TNIL: return "nil";
      case LUA_TBOOLEAN: return lua_toboolean(L, idx) ? "true" : "false";
      case LUA_TNUMBER:
      case LUA_TSTRING: {
        lua_pushvalue(L, idx);
        size_t len = 0;
        const char* s = lua_tostring(L, -1);
        len = lua_strlen(L, -1);
        std::string text(s, len);
        lua_settop(L, -2);
        return text;
      }
      default: return lua_typename(L, lua_type(L, idx));
    }
  }

  // Runs src: the results separated by "|", or "error: " and the message.
  std::string Run(const std::string& src) {
    const int base = lua_gettop(L);
    int status = luaL_loadbuffer(L, src.data(), src.size(), "=t");
    if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    std::string out;
    if (status != 0) {
      out = "error: " + Show(-1);
    } else {
      for (int i = base + 1; i <= lua_gettop(L); i++) out += (i > base + 1 ? "|" : "") + Show(i);
    }
    lua_settop(L, base);
    return out;
  }
};

using ScriptCase = tln_test::CodeCase;

}  // namespace tln_strio_test
