#pragma once
// A fixture with the base, table, math and debug libraries opened on a fresh state, running
// script text and capturing the C runtime's standard streams where a library uses them.
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "engine/script/lua/lualib.h"
#include "lua_test_state.h"
#include "tests/support/case_table.h"
#include "vm_script.h"

namespace tln_stdlib_test {

using tln_vm_test::Show;

class StdlibTest : public tln_test::LuaStateTest {
 protected:
  void SetUp() override {
    LuaStateTest::SetUp();
    for (lua_CFunction open : {luaopen_base, luaopen_table, luaopen_math, luaopen_debug}) {
      open(L);
      lua_settop(L, 0);
    }
  }
  void TearDown() override {
    if (L) lua_settop(L, 0);
    LuaStateTest::TearDown();
  }

  // Runs src: "ok" and the results separated by blanks, or "error: " and the message.
  std::string Run(const std::string& src) {
    const int base = lua_gettop(L);
    int status = luaL_loadbuffer(L, src.data(), src.size(), "=t");
    if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    std::string out = status != 0 ? "error: " + Show(L, -1) : "ok";
    if (status == 0)
      for (int i = base + 1; i <= lua_gettop(L); i++) out += " " + Show(L, i);
    lua_settop(L, base);
    return out;
  }

  // Expects Run to give each case's text.
  template <class Cases>
  void ExpectRuns(const Cases& cases) {
    tln_test::ExpectEach(cases, [this](const char* code) { return Run(code); });
  }

  // What src writes on the standard output while it runs ("error: ..." on failure).
  std::string Stdout(const std::string& src) {
    testing::internal::CaptureStdout();
    const std::string result = Run(src);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    return result == "ok" ? out : result;
  }

  // Runs src with the standard input reading `input'; the standard error goes to *err.
  std::string WithInput(const std::string& src, const std::string& input, std::string* err) {
    FILE* in = tmpfile();
    EXPECT_NE(in, nullptr);
    fwrite(input.data(), 1, input.size(), in);
    fflush(in);
    rewind(in);
    const int saved = dup(0);
    dup2(fileno(in), 0);
    __fpurge(stdin);
    clearerr(stdin);
    testing::internal::CaptureStderr();
    const std::string result = Run(src);
    fflush(stderr);
    *err = testing::internal::GetCapturedStderr();
    dup2(saved, 0);
    close(saved);
    __fpurge(stdin);
    clearerr(stdin);
    fclose(in);
    return result;
  }

  // The string keys of the table at idx.
  std::set<std::string> Keys(int idx) {
    std::set<std::string> keys;
    const int t = idx < 0 ? lua_gettop(L) + idx + 1 : idx;
    lua_pushnil(L);
    while (lua_next(L, t)) {
      lua_pop(L, 1);
      keys.insert(lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "<" + Show(L, -1) + ">");
    }
    return keys;
  }

  // The string keys of the global table `name' (the globals themselves for null).
  std::set<std::string> GlobalKeys(const char* name) {
    if (name == nullptr)
      lua_pushvalue(L, LUA_GLOBALSINDEX);
    else
      lua_getglobal(L, name);
    std::set<std::string> keys = Keys(-1);
    lua_pop(L, 1);
    return keys;
  }
};

}  // namespace tln_stdlib_test
