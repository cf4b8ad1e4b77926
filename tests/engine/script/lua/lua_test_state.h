#pragma once
// Helpers of the script machine's own tests that read its insides; the fixture of a fresh
// state is tests/support/lua_state_fixture.h.
#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lstring.h"
#include "engine/script/lua/lua.h"
#include "tests/support/lua_state_fixture.h"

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

// Ids of the userdata whose "__gc" ran, in order.
inline std::vector<int> g_finalized;

// A "__gc" that records its userdata's id.
inline int RecordGc(lua_State* L) {
  g_finalized.push_back(*static_cast<int*>(lua_touserdata(L, 1)));
  return 0;
}

// A fresh state whose finalizers record into g_finalized, emptied for each case.
class FinalizingTest : public tln_test::LuaStateTest {
 protected:
  void SetUp() override {
    g_finalized.clear();
    g_finalized.reserve(64);  // before the fixture measures the kernel's bytes
    LuaStateTest::SetUp();
  }
};

}  // namespace tln_lua_test
