#pragma once
// What the script rows of the application class share: the receiver check, whole numbers
// from script numbers, and list tables.
#include <climits>

#include "engine/app/Application.h"
#include "engine/script/Binder.h"
#include "engine/script/lua/lua.h"

namespace tln {

// The application object a row runs on: argument 1 when it is the application (or one of a
// derived class). Every row of the class finds it here; without it a row does nothing and gives
// no value (a caller reads nil).
struct ApplicationSelf : bind::ReceiverRule<Application> {
  static Application* Get(lua_State* L) { return GetScriptSelf<Application>(L); }
};

// A script number truncated to int: out of range saturates, NaN gives 0.
// (The timer's whole milliseconds convert alike.)
inline int SaturatedInt(lua_Number d) { return WholeMs(d); }

// An int parameter of a row, read as SaturatedInt reads it.
using ScriptInt = bind::Saturated<int>;

// A new table whose keys 1, 2, 3, ... hold the map's keys in its order.
template <class Map>
void PushKeyList(lua_State* L, const Map& map) {
  lua_newtable(L);
  int index = 0;
  for (const auto& entry : map) {
    if (index == INT_MAX) break;
    lua_pushstring(L, entry.first.c_str());
    lua_rawseti(L, -2, ++index);
  }
}

}  // namespace tln

