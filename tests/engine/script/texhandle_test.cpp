#include "engine/script/ScriptTexHandle.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Kernel.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lua.h"
#include "render/IRenderer.h"
#include "tests/support/case_table.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/texture_table_renderer.h"

namespace {

using tln::ScriptServer;

lua_State* State() { return ScriptServer::GetState(); }

std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }

// A renderer that knows two textures: 3 (named, 64 x 32) and 5 (no name).
class TexHandleTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    if (HasFatalFailure()) return;
    m_renderer.AddTexture(3, CStr("data/tex/wall.tga"), 64, 32);
    m_renderer.AddTexture(5, CStr(""), 8, 8);
    m_reach.Set(&m_renderer);
  }
  void TearDown() override {
    m_reach.Set(nullptr);
    for (const char* name : {"h", "h2"}) tln_test::SetGlobalObject(State(), name, nullptr);
    ScriptServerTest::TearDown();
  }
  // Sets the global name to a new engine-made handle holding value.
  static void SetGlobalHandle(const char* name, int value) {
    lua_State* L = State();
    lua_pushstring(L, name);
    *tln::PushNewTexHandle(L) = value;
    lua_rawset(L, LUA_GLOBALSINDEX);
  }

  tln_test::TextureTableRenderer m_renderer;
  tln_test::RendererScope m_reach{nullptr};
};

TEST_F(TexHandleTest, FieldsOfScriptAndEngineHandles) {
  struct Case {
    int handle;  // -1: the script's TexHandle()
    const char* code;
    const char* expected;
  } cases[] = {
      {-1, "return h.IsValid", "false"},
      {-1, "return h.dims", "nil"},
      {-1, "return h.name", "nil"},
      {-1, "return h.width", "nil"},
      {-1, "return h['name\\0']", "nil"},
      {3, "return h.IsValid", "true"},
      {3, "return h.name", "data/tex/wall.tga"},
      {3, "return h.dims.x .. 'x' .. h.dims.y", "64x32"},
      {0, "return h.IsValid", "true"},
      // Known without a name, and unknown: nil name; an unknown one keeps the size 0.
      {5, "return h.name", "nil"},
      {9, "return tostring(h.name) .. ' ' .. h.dims.x .. 'x' .. h.dims.y", "nil 0x0"},
      {3, "return h.IsValid and h.dims ~= h.dims", "true"},  // a new table every read
      {3, "return typeTLN(h)", "TexHandle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (c.handle == -1) {
      ASSERT_EQ(Eval("h = TexHandle() return 0"), "0");
    } else {
      SetGlobalHandle("h", c.handle);
    }
    EXPECT_EQ(Eval(c.code), c.expected);
  }
}

TEST_F(TexHandleTest, WithoutRendererNothingIsAsked) {
  m_reach.Set(nullptr);
  SetGlobalHandle("h", 3);
  EXPECT_EQ(Eval("return tostring(h.name) .. ' ' .. tostring(h.IsValid) .. ' ' .. h.dims.x .. 'x' .. h.dims.y"),
            "nil true 0x0");
}

TEST_F(TexHandleTest, EqualityComparesTheHeldHandles) {
  SetGlobalHandle("h", 3);
  SetGlobalHandle("h2", 3);
  EXPECT_EQ(Eval("return h == h2 and rawequal(h, h2) == false"), "true");
  EXPECT_EQ(Eval("return TexHandle() == TexHandle()"), "true");
  EXPECT_EQ(Eval("return h == TexHandle()"), "false");
  SetGlobalHandle("h2", 4);
  EXPECT_EQ(Eval("return h ~= h2"), "true");
}

TEST_F(TexHandleTest, WrongArgumentsRaise) {
  const tln_test::CodeCase cases[] = {
      {"return getmetatable(TexHandle()).__eq(TexHandle(), 5)", "error: Wrong argument type in TexHandleEq"},
      {"return getmetatable(TexHandle()).__eq(nil, TexHandle())", "error: Wrong argument type in TexHandleEq"},
      // Tables wearing the shared metatable carry the tag but no handle block.
      {"local m = getmetatable(TexHandle()) return setmetatable({}, m) == setmetatable({}, m)",
       "error: Wrong argument type in TexHandleEq"},
      {"local m = getmetatable(TexHandle()) return setmetatable({}, m).IsValid",
       "error: eval:1: bad argument #1 to `?' (TexHandle expected, got table)"},
      {"return TexHandle()[true]", "error: eval:1: bad argument #2 to `?' (string expected, got boolean)"},
      // A number key reads as its text.
      {"return TexHandle()[1]", "nil"},
      // Collecting anything but a handle does nothing.
      {"getmetatable(TexHandle()).__gc(5) return 1", "1"},
  };
  tln_test::ExpectEach(cases, Eval);
}

TEST_F(TexHandleTest, CollectionSetsTheBlockToMinusOne) {
  lua_State* L = State();
  lua_pushliteral(L, "h");
  int* block = tln::PushNewTexHandle(L);
  *block = 3;
  lua_rawset(L, LUA_GLOBALSINDEX);
  EXPECT_EQ(Eval("getmetatable(h).__gc(h) return h.IsValid"), "false");
  EXPECT_EQ(*block, -1);
  EXPECT_EQ(Eval("return h == TexHandle()"), "true");
}

// A second state builds its own metatable: the first state's reference is gone with it.
TEST_F(TexHandleTest, ANewStateBuildsItsOwnMetatable) {
  SetGlobalHandle("h", 3);
  ASSERT_EQ(Eval("return h.IsValid"), "true");
  TearDown();
  Server()->Shutdown();
  ASSERT_EQ(Server()->Init(true), 0);
  SetUp();
  EXPECT_EQ(Eval("return TexHandle().IsValid"), "false");
  EXPECT_EQ(Eval("return TexHandle() == TexHandle()"), "true");
  SetGlobalHandle("h", 3);
  EXPECT_EQ(Eval("return h.name"), "data/tex/wall.tga");
  EXPECT_EQ(Eval("return getmetatable(h) == getmetatable(TexHandle())"), "true");
  // Registering again rebinds only the global.
  lua_State* L = State();
  lua_pushliteral(L, "TexHandle");
  lua_pushnil(L);
  lua_rawset(L, LUA_GLOBALSINDEX);
  tln::RegisterTexHandleType(L);
  EXPECT_EQ(Eval("return getmetatable(h) == getmetatable(TexHandle())"), "true");
}

// A state the server does not own: handles pushed there get no metatable of another state.
TEST(TexHandleForeignState, PushesAPlainTaggedHandle) {
  lua_State* L = lua_open();
  ASSERT_NE(L, nullptr);
  int* block = tln::PushNewTexHandle(L);
  EXPECT_EQ(*block, -1);
  EXPECT_EQ(tln::ToTexHandle(L, -1), block);
  EXPECT_EQ(lua_getmetatable(L, -1), 0);
  lua_settop(L, 0);
  lua_close(L);
}

}  // namespace
