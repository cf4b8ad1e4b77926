/*
 * Checks how C++ containers show up in scripts: pushing one as a callable value, finding the
 * object again from that value, and copying one into a FuncArg. Calls made by a script land in
 * CallBox, which notes the container and the argument count in two globals for the tests to
 * compare. SetUp clears those two before each test, while the statics of Box last for the whole
 * process. A container stays bound by address to the values pushed for it, so the tests clear the
 * global "box" before the container goes away.
 */
#include "script/IStdContainer.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "core/Kernel.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lua.h"
#include "tests/support/log_read.h"
#include "tests/support/script_fixture.h"

namespace {

using tln::ScriptServer;
using tln::Lua::IStdContainer;

lua_State* State() { return ScriptServer::GetState(); }

// What the last call of a Box value saw.
IStdContainer* g_calledWith = nullptr;
int g_calledArgCount = 0;

// A derived container as a plug-in writes one: it keeps its class metatable reference and
// answers calls with the sum of its own number and the arguments.
class Box : public IStdContainer {
 public:
  explicit Box(int base) : m_base(base) {}

  // Builds the copy by placement new in a block from the kernel's allocator. A refused block gives
  // null, so nothing is constructed on it.
  IStdContainer* Clone() const override {
    void* block = g_Kernel->m_fnAlloc(sizeof(Box), nullptr, 0);
    return block ? new (block) Box(*this) : nullptr;
  }

  // Registry reference of the metatable that all Box objects share; -1 while none has been stored.
  static int s_ref;
  static int s_refsStored;
  int m_base;

 protected:
  int GetMetatableReff() override { return s_ref; }
  void SetMetatableReff(int ref) override {
    s_ref = ref;
    ++s_refsStored;
  }
  CallFunction GetCallFunction() override { return &CallBox; }

 private:
  // The called value itself is argument 1, so the numbers to add start at index 2. For base 100,
  // box(10, 20) arrives with three arguments and gives 100 + 10 + 20 = 130.
  static int CallBox(lua_State* L) {
    g_calledArgCount = lua_gettop(L);
    g_calledWith = IStdContainer::FromScript(L, 1);
    // Unchecked cast: it holds because only Box hands out this function.
    auto* box = static_cast<Box*>(g_calledWith);
    double sum = box ? box->m_base : -1;
    for (int i = 2; i <= lua_gettop(L); ++i) sum += lua_tonumber(L, i);
    lua_pushnumber(L, sum);
    return 1;
  }
};
int Box::s_ref = -1;
int Box::s_refsStored = 0;

// Runs code returning one number; NaN on error.
double Eval(const std::string& code) {
  lua_State* L = State();
  const int top = lua_gettop(L);
  // NaN equals nothing, so a chunk that fails can't pass an EXPECT_EQ by chance.
  double out = std::nan("");
  // A chunk that doesn't compile leaves its message where the function would be, so the call must
  // be skipped then.
  if (luaL_loadbuffer(L, code.data(), code.size(), "=eval") == 0 && lua_pcall(L, 0, 1, 0) == 0) {
    out = lua_tonumber(L, -1);
  }
  lua_settop(L, top);
  return out;
}

// Every registry reference taken and dropped must keep the machine's counts right.
class ContainerTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    g_calledWith = nullptr;
    g_calledArgCount = 0;
  }
};

TEST_F(ContainerTest, DerivedContainerPushesTwiceWithOneMetatable) {
  lua_State* L = State();
  Box box(100);
  const int storedBefore = Box::s_refsStored;
  box.PushToScript();
  box.PushToScript();
  ASSERT_EQ(lua_gettop(L), m_top + 2);
  EXPECT_EQ(tln::ext_type(L, -1), tln::kTagContainer);
  EXPECT_EQ(IStdContainer::FromScript(L, -1), &box);
  EXPECT_EQ(IStdContainer::FromScript(L, -2), &box);
  ASSERT_TRUE(lua_getmetatable(L, -1));
  // The metatable just pushed moved the first value from -2 to -3.
  ASSERT_TRUE(lua_getmetatable(L, -3));
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, m_top);
  // The second push has to reuse the stored reference. Zero stores pass too, as s_ref outlives a
  // single test.
  EXPECT_LE(Box::s_refsStored - storedBefore, 1);
  EXPECT_NE(Box::s_ref, -1);
}

TEST_F(ContainerTest, CallingTheValuePassesItselfFirst) {
  lua_State* L = State();
  Box box(100);
  box.PushToScript();
  lua_setglobal(L, "box");
  EXPECT_EQ(Eval("return box(10, 20)"), 130.0);
  EXPECT_EQ(g_calledWith, &box);
  EXPECT_EQ(g_calledArgCount, 3);
  // The box is a local, so no script value may still name it when the test returns.
  lua_pushnil(L);
  lua_setglobal(L, "box");
}

TEST_F(ContainerTest, BaseDefaultsPushNilAndMakeNoMetatable) {
  lua_State* L = State();
  IStdContainer base;
  tln_test::LogTail log;
  // The return value is 0 although one value, nil, is now on the stack.
  EXPECT_EQ(base.PushToScript(), 0);
  ASSERT_EQ(lua_gettop(L), m_top + 1);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
  EXPECT_EQ(base.CreateMetatable(), -1);
  EXPECT_TRUE(log.Has("no call function"));
}

TEST_F(ContainerTest, FuncArgKeepsTheContainersOwnCopy) {
  lua_State* L = State();
  Box box(7);
  tln::FuncArg value;
  value.SetContainer(box);
  ASSERT_EQ(value.GetType(), tln::kArgContainer);
  const IStdContainer* copy = value.GetContainer();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &box);
  EXPECT_EQ(static_cast<const Box*>(copy)->m_base, 7);

  tln::FuncArg second(value);
  ASSERT_NE(second.GetContainer(), nullptr);
  EXPECT_NE(second.GetContainer(), copy);

  value.Push();
  ASSERT_EQ(lua_gettop(L), m_top + 1);
  EXPECT_EQ(IStdContainer::FromScript(L, -1), copy);
  lua_setglobal(L, "box");
  // The call runs on the copy held by value: 7 + 1 = 8.
  EXPECT_EQ(Eval("return box(1)"), 8.0);
  lua_pushnil(L);
  lua_setglobal(L, "box");
  // Clearing returns the copies' memory (the sanitizer build checks nothing leaks).
  value.Clear();
  second.Clear();
  EXPECT_EQ(value.GetContainer(), nullptr);
}

TEST_F(ContainerTest, ReferenceOfAnEarlierStateIsNotTrusted) {
  Box box(1);
  box.PushToScript();
  lua_pop(State(), 1);
  ASSERT_NE(Box::s_ref, -1);
  ScriptServer* server = g_Kernel->GetScriptServer();
  server->Shutdown();
  ASSERT_EQ(server->Init(true), 0);
  // The old m_top was measured on the state that is now closed.
  m_top = lua_gettop(State());
  // The kept number now names some other registry entry of the new state.
  box.PushToScript();
  lua_setglobal(State(), "box");
  // 1 + 2 = 3 shows that the push set up a metatable in the new state and did not use whatever the
  // old number names there.
  EXPECT_EQ(Eval("return box(2)"), 3.0);
  lua_pushnil(State());
  lua_setglobal(State(), "box");
}

}  // namespace
