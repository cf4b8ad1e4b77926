#pragma once
// A state with the standard libraries opened in the script server's order, and a runner that
// shows a chunk's results (or its error) as one line of text.
#include <cstring>
#include <string>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "engine/script/lua/lualib.h"
#include "lua_test_state.h"
#include "vm_script.h"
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

  std::string Show(int idx) { return tln_vm_test::Show(L, idx); }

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
