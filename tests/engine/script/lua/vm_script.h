#pragma once
// A fixture that runs script text on a state with a few C helpers as globals (the standard
// libraries are not part of the machine):
//   record(v)          appends v (as text) to the event list
//   newgc(id [, fn])   a userdata whose "__gc" records "gc<id>", or calls fn(u) when given
//   failgc(id)         a userdata whose "__gc" records "gc<id>" and raises "gc<id> failed"
//   raise(v)           raises v
//   try(f, ...)        calls f protected: true and its results, or false and the message
//   setmt(t, mt)       sets the metatable of t
//   getn(t), setn(t, n) the element count of the auxiliary library
//   hookoff()          takes every hook off
#include <cstring>
#include <string>
#include <vector>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "lua_test_state.h"

namespace tln_vm_test {

inline std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}

// Text of the value at idx, without changing it: strings and numbers as their text (zero bytes
// kept), other values as their type name.
inline std::string Show(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
      return "nil";
    case LUA_TBOOLEAN:
      return lua_toboolean(L, idx) ? "true" : "false";
    case LUA_TNUMBER:
    case LUA_TSTRING: {
      lua_pushvalue(L, idx);
      std::string s(lua_tostring(L, -1), lua_strlen(L, -1));
      lua_settop(L, -2);
      return s;
    }
    default:
      return lua_typename(L, lua_type(L, idx));
  }
}

inline int Record(lua_State* L) {
  Events().push_back(Show(L, 1));
  return 0;
}

inline int GcRecord(lua_State* L) {
  Events().push_back("gc" + std::to_string(*static_cast<int*>(lua_touserdata(L, 1))));
  return 0;
}

inline int GcFail(lua_State* L) {
  const std::string name = "gc" + std::to_string(*static_cast<int*>(lua_touserdata(L, 1)));
  Events().push_back(name);
  lua_pushstring(L, (name + " failed").c_str());
  return lua_error(L);
}

// A userdata holding id, with a metatable whose "__gc" is the value at gcidx (0: GcRecord).
inline void PushGc(lua_State* L, int id, int gcidx, lua_CFunction gc) {
  *static_cast<int*>(lua_newuserdata(L, sizeof(int))) = id;
  lua_newtable(L);
  lua_pushliteral(L, "__gc");
  if (gcidx != 0)
    lua_pushvalue(L, gcidx);
  else
    lua_pushcfunction(L, gc);
  lua_rawset(L, -3);
  lua_setmetatable(L, -2);
}

inline int NewGc(lua_State* L) {
  PushGc(L, static_cast<int>(luaL_checknumber(L, 1)), lua_isfunction(L, 2) ? 2 : 0, GcRecord);
  return 1;
}

inline int FailGc(lua_State* L) {
  PushGc(L, static_cast<int>(luaL_checknumber(L, 1)), 0, GcFail);
  return 1;
}

inline int Raise(lua_State* L) {
  lua_settop(L, 1);
  return lua_error(L);
}

inline int Try(lua_State* L) {
  const int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
  lua_pushboolean(L, status == 0);
  lua_insert(L, 1);
  return lua_gettop(L);
}

inline int SetMt(lua_State* L) {
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 0;
}

inline int GetN(lua_State* L) {
  lua_pushnumber(L, luaL_getn(L, 1));
  return 1;
}

inline int SetN(lua_State* L) {
  luaL_setn(L, 1, static_cast<int>(luaL_checknumber(L, 2)));
  return 0;
}

inline int HookOff(lua_State* L) {
  lua_sethook(L, nullptr, 0, 0);
  return 0;
}

class ScriptTest : public tln_test::LuaStateTest {
 protected:
  void SetUp() override {
    Events().clear();
    Events().reserve(64);  // before the fixture measures the kernel's bytes
    LuaStateTest::SetUp();
    const luaL_reg helpers[] = {{"record", Record}, {"newgc", NewGc}, {"failgc", FailGc}, {"raise", Raise},
                                {"try", Try},       {"setmt", SetMt}, {"getn", GetN},     {"setn", SetN},
                                {"hookoff", HookOff}, {nullptr, nullptr}};
    lua_pushvalue(L, LUA_GLOBALSINDEX);  // without a name, luaL_openlib fills the table on the top
    luaL_openlib(L, nullptr, helpers, 0);
    lua_settop(L, 0);
  }
  void TearDown() override {
    lua_settop(L, 0);
    LuaStateTest::TearDown();
  }

  // Runs src: "ok" and the results separated by blanks, or "error: " and the message.
  std::string Run(const char* src, const char* name = "=t") {
    const int base = lua_gettop(L);
    int status = luaL_loadbuffer(L, src, strlen(src), name);
    if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    std::string out;
    if (status != 0) {
      out = "error: " + Show(L, -1);
    } else {
      out = "ok";
      for (int i = base + 1; i <= lua_gettop(L); i++) out += " " + Show(L, i);
    }
    lua_settop(L, base);
    return out;
  }

  static std::vector<std::string> Ev(std::initializer_list<const char*> list) {
    return std::vector<std::string>(list.begin(), list.end());
  }
};

}  // namespace tln_vm_test
