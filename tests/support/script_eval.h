#pragma once
// Runs a chunk on a script state and shows its results as text, for tests that check
// what scripts see.
#include <string>

#include "engine/script/Scriptable.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace tln_test {

// Booleans read "true" or "false", strings and numbers their text (zero bytes kept), other
// values their type name; a failed load or run reads "error: <message>". The stack is left as
// it was.
inline std::string EvalOn(lua_State* L, const std::string& code) {
  const int top = lua_gettop(L);
  std::string out;
  if (luaL_loadbuffer(L, code.data(), code.size(), "=eval") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    const char* msg = lua_tostring(L, -1);
    out = std::string("error: ") + (msg ? msg : "?");
  } else if (lua_isboolean(L, -1)) {
    out = lua_toboolean(L, -1) ? "true" : "false";
  } else if (const char* s = lua_tostring(L, -1)) {
    out.assign(s, lua_strlen(L, -1));
  } else {
    out = lua_typename(L, lua_type(L, -1));
  }
  lua_settop(L, top);
  return out;
}

// Every result of the chunk, each read as EvalOn reads one, joined by ","; a failed load or
// run reads "error: <message>". The stack is left as it was.
inline std::string EvalAllOn(lua_State* L, const std::string& code) {
  const int top = lua_gettop(L);
  std::string out;
  if (luaL_loadbuffer(L, code.data(), code.size(), "=eval") != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
    const char* msg = lua_tostring(L, -1);
    out = std::string("error: ") + (msg ? msg : "?");
  } else {
    for (int i = top + 1; i <= lua_gettop(L); ++i) {
      if (i > top + 1) out += ",";
      if (lua_isboolean(L, i)) {
        out += lua_toboolean(L, i) ? "true" : "false";
      } else if (lua_type(L, i) == LUA_TSTRING || lua_type(L, i) == LUA_TNUMBER) {
        out.append(lua_tostring(L, i), lua_strlen(L, i));
      } else {
        out += lua_typename(L, lua_type(L, i));
      }
    }
  }
  lua_settop(L, top);
  return out;
}

// Sets the global name to the object's script value, or to nil for no object.
inline void SetGlobalObject(lua_State* L, const char* name, tln::IScriptable* obj) {
  lua_pushstring(L, name);
  if (obj) {
    obj->PushToScript(L);
  } else {
    lua_pushnil(L);
  }
  lua_rawset(L, LUA_GLOBALSINDEX);
}

}  // namespace tln_test
