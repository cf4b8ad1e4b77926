#pragma once
// What the script rows of the application class share: the receiver check, whole numbers
// from script numbers, and list tables.
#include <climits>

#include "engine/app/Application.h"
#include "engine/script/Binder.h"
#include "engine/script/lua/lua.h"

namespace tln {

// Runs the row F when argument 1 is the application object (or one of a derived class);
// otherwise nothing is done and no value is given (a caller reads nil), as the binder does
// for every method and the class's other rows do.
template <lua_CFunction F>
int ApplicationRow(lua_State* L) {
  if (!GetScriptSelf<Application>(L)) return 0;
  return F(L);
}

// A script number truncated to int: out of range saturates, NaN gives 0.
// (The timer's whole milliseconds convert alike.)
inline int SaturatedInt(lua_Number d) { return WholeMs(d); }

// An int parameter of a row, read with SaturatedInt.
struct ScriptInt {
  int value;
};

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

template <>
struct tln::bind::Arg<tln::ScriptInt> {
  static tln::ScriptInt Get(lua_State* L, int index) { return {tln::SaturatedInt(lua_tonumber(L, index))}; }
};
