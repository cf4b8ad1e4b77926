#pragma once
// A recording stand-in for the scripts' side of the object container: the script global
// "g_ObjContainer" and global functions whose members keep every call with its arguments and
// answer what the test scripted. Everything made goes again with the recorder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/script/FuncArg.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace tln_test {

class RecordingContainer {
 public:
  struct Call {
    std::string member;
    std::vector<tln::FuncArg> args;
    // "member(a,b)": numbers as Lua shows them, booleans, texts as they are, nil, other
    // values their kind ("table", "object", "vector").
    std::string Text() const {
      std::string out = member + "(";
      for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ",";
        out += Show(args[i]);
      }
      return out + ")";
    }
  };

  // Makes "g_ObjContainer" an empty table.
  explicit RecordingContainer(lua_State* L) : m_L(L) {
    lua_newtable(m_L);
    lua_setglobal(m_L, "g_ObjContainer");
  }
  ~RecordingContainer() {
    m_calls.clear();
    for (const std::string& name : m_globals) {
      lua_pushnil(m_L);
      lua_setglobal(m_L, name.c_str());
    }
    lua_pushnil(m_L);
    lua_setglobal(m_L, "g_ObjContainer");
  }
  RecordingContainer(const RecordingContainer&) = delete;
  RecordingContainer& operator=(const RecordingContainer&) = delete;

  // g_ObjContainer[name] records its calls. answer, when given, is a chunk that returns a
  // function: it is called with the same arguments and its results are the member's (an error
  // it raises is the member's). Without one the member returns nothing.
  void Member(const char* name, const char* answer = nullptr) {
    lua_getglobal(m_L, "g_ObjContainer");
    lua_pushstring(m_L, name);
    PushRecorder(name, answer);
    lua_settable(m_L, -3);
    lua_pop(m_L, 1);
  }
  // The same as a global function (or table) of that name.
  void Global(const char* name, const char* answer = nullptr) {
    PushRecorder(name, answer);
    lua_setglobal(m_L, name);
    m_globals.emplace_back(name);
  }
  // A global table of that name holding one recording member.
  void GlobalMember(const char* table, const char* name, const char* answer = nullptr) {
    lua_newtable(m_L);
    lua_pushstring(m_L, name);
    PushRecorder(name, answer);
    lua_settable(m_L, -3);
    lua_setglobal(m_L, table);
    m_globals.emplace_back(table);
  }

  const std::vector<Call>& Calls() const { return m_calls; }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Call& c : m_calls) out.push_back(c.Text());
    return out;
  }
  void Clear() { m_calls.clear(); }

  // The calls of one member in the event shape (object id, event name, value, data table).
  struct Event {
    int objectId = 0;
    std::string name;
    int value = 0;
    tln::Table data;
  };
  std::vector<Event> Events(const std::string& member = "PostEvent") const {
    std::vector<Event> out;
    for (const Call& c : m_calls) {
      if (c.member != member) continue;
      Event e;
      const auto arg = [&c](size_t i) { return i < c.args.size() ? c.args[i] : tln::FuncArg(); };
      e.objectId = arg(0).ToInt();
      e.name = arg(1).GetString() ? arg(1).GetString() : "";
      e.value = arg(2).ToInt();
      if (arg(3).GetType() == tln::kArgTable) e.data = arg(3).GetTable();
      out.push_back(std::move(e));
    }
    return out;
  }

 private:
  static std::string Show(const tln::FuncArg& a) {
    char text[64];
    switch (a.GetType()) {
      case tln::kArgNil:
        return "nil";
      case tln::kArgBool:
        return a.ToBool() ? "true" : "false";
      case tln::kArgInt:
        return std::to_string(a.ToInt());
      case tln::kArgNumber:
        std::snprintf(text, sizeof text, "%.14g", a.ToNumber());
        return text;
      case tln::kArgString:
        return a.GetString() ? a.GetString() : "";
      case tln::kArgTable:
        return "table";
      case tln::kArgObject:
        return "object";
      case tln::kArgVector:
        return "vector";
      default:
        return "value" + std::to_string(a.GetType());
    }
  }

  void PushRecorder(const char* name, const char* answer) {
    lua_pushlightuserdata(m_L, this);
    lua_pushstring(m_L, name);
    if (answer) {
      if (luaL_loadbuffer(m_L, answer, std::string(answer).size(), "=answer") != 0 || lua_pcall(m_L, 0, 1, 0) != 0) {
        ADD_FAILURE() << "answer of " << name << ": " << lua_tostring(m_L, -1);
        lua_pop(m_L, 1);
        lua_pushnil(m_L);
      }
    } else {
      lua_pushnil(m_L);
    }
    lua_pushcclosure(m_L, &Record, 3);
  }

  static int Record(lua_State* L) {
    auto* self = static_cast<RecordingContainer*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int n = lua_gettop(L);
    Call call;
    call.member = lua_tostring(L, lua_upvalueindex(2));
    for (int i = 1; i <= n; ++i) {
      call.args.emplace_back();
      call.args.back().FromStack(L, i);
    }
    self->m_calls.push_back(std::move(call));
    if (!lua_isfunction(L, lua_upvalueindex(3))) return 0;
    lua_pushvalue(L, lua_upvalueindex(3));
    for (int i = 1; i <= n; ++i) lua_pushvalue(L, i);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L) - n;
  }

  lua_State* m_L;
  std::vector<Call> m_calls;
  std::vector<std::string> m_globals;
};

}  // namespace tln_test
