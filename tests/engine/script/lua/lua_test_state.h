#pragma once
// A test fixture over one script state: after each test the reference counts of every object
// are recounted from their holders (test builds compile the checker in), the state is closed,
// and the kernel's bytes in use must be back at their value before lua_open.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/script/LuaAlloc.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lgc.h"
#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lua.h"

namespace tln_lua_test {

// Bytes in use through the kernel's hooks; -1 where the hooks go straight to the C library.
inline long KernelBytes() {
#if defined(TLN_HOOKS_TO_LIBC)
  return -1;
#else
  return g_Kernel->GetUsedBytes();
#endif
}

// Expects every count of the state to equal its holders.
inline void ExpectCountsAgree(lua_State* L) {
#ifdef TLN_LUA_CHECK_COUNTS
  char report[2048];
  EXPECT_EQ(luaC_checkcounts(L, report, sizeof report), 0) << report;
#else
  (void)L;
#endif
}

class LuaStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = lua_open();
    ASSERT_NE(L, nullptr);
  }
  void TearDown() override {
    if (L) {
      ExpectCountsAgree(L);
      Close();
    }
  }
  // Closes the state (early, for tests of the close itself). Every block of the state must
  // go back through the hooks: the kernel's bytes in use drop by exactly the machine's count.
  void Close() {
    const long kernelBefore = KernelBytes();
    const lu_mem machine = G(L)->nblocks;
    lua_close(L);
    L = nullptr;
    if (kernelBefore >= 0) {
      EXPECT_EQ(KernelBytes(), kernelBefore - static_cast<long>(machine)) << "blocks of the state were not returned";
    }
  }
  // The machine's own count of bytes in use.
  lu_mem Bytes() const { return G(L)->nblocks; }
  // Empties the stack, the stale values above the top included (an error leaves some there),
  // so that the bytes in use count only what something still holds.
  void ClearStack() {
    lua_settop(L, 0);
    for (StkId p = L->top; p < L->stack + L->stacksize; p++) setnilvalue(L, p);
  }

  // Loads the chunks that chunks(r) gives for r = 0..rounds; each load must fail with status.
  // After round 0 (which may grow the string table and the stack) the bytes in use must be
  // back at the same figure after every round.
  void ExpectFailedLoadsGiveBackAll(const std::function<std::vector<std::string>(int)>& chunks, int status,
                                    int rounds) {
    lu_mem settled = 0;
    for (int r = 0; r <= rounds; r++) {
      for (const std::string& chunk : chunks(r)) {
        EXPECT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t"), status) << chunk.substr(0, 60);
        EXPECT_EQ(G(L)->releasetop, G(L)->releasefloor) << "left waiting: " << chunk.substr(0, 60);
        ClearStack();
      }
      if (r == 0) settled = Bytes();
      EXPECT_EQ(Bytes(), settled) << "round " << r;
    }
  }

  // Loads the chunk with its n-th allocation refused, for n = 1, 2, ... until it loads: every
  // refusal must be a memory error that leaves the bytes in use as they were (measured after
  // one load that settles the string table). Returns the number of refusals.
  int LoadUnderEveryRefusal(const std::string& chunk) {
    EXPECT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t"), 0);
    ClearStack();
    const lu_mem before = Bytes();
    for (long n = 1;; n++) {
      LuaAllocFailAfter(n);
      const int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t");
      LuaAllocFailAfter(0);
      ClearStack();
      if (status == 0) return static_cast<int>(n - 1);
      EXPECT_EQ(status, LUA_ERRMEM) << n;
      EXPECT_EQ(Bytes(), before) << "refusal " << n;
      if (n > 100000 || ::testing::Test::HasFailure()) return -1;
    }
  }

  lua_State* L = nullptr;
};

}  // namespace tln_lua_test

#include <pthread.h>

#include <cstddef>
#include <cstring>

#include "engine/script/lua/lstring.h"

namespace tln_lua_test {

// Runs fn(arg) on a thread of its own with a C stack of that many bytes, and waits for it;
// false when the thread could not be made.
inline bool RunOnStack(size_t stackBytes, void* (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  const bool made = pthread_create(&thread, &attr, fn, arg) == 0;
  if (made) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return made;
}

// The interned string of that content, or null, without making one.
inline TString* FindString(lua_State* L, const char* text) {
  const size_t len = strlen(text);
  stringtable* tb = &G(L)->strt;
  for (int i = 0; i < tb->size; i++)
    for (GCObject* o = tb->hash[i]; o; o = o->gch.next)
      if (gcotots(o)->tsv.len == len && memcmp(getstr(gcotots(o)), text, len) == 0) return gcotots(o);
  return nullptr;
}

// Pushes a userdata holding id whose metatable has gc as "__gc".
inline void PushGcUserdata(lua_State* L, int id, lua_CFunction gc) {
  *static_cast<int*>(lua_newuserdata(L, sizeof(int))) = id;
  lua_newtable(L);
  lua_pushliteral(L, "__gc");
  lua_pushcfunction(L, gc);
  lua_rawset(L, -3);
  lua_setmetatable(L, -2);
}

}  // namespace tln_lua_test
