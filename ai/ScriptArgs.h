#pragma once
// Argument readers of the game logic's script functions.
#include <climits>

#include "core/maths.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lua.h"

namespace ai {

// A number argument as an integer, truncated toward zero; beyond the int range, its end; 0
// for a non-number.
inline int IntArg(lua_State* L, int index) {
  const double value = lua_tonumber(L, index);
  if (!(value > -2147483648.0)) return value != value ? 0 : INT_MIN;
  if (value >= 2147483647.0) return INT_MAX;
  return static_cast<int>(value);
}

// The vector argument, or the origin for any other value.
inline CVector VectorArg(lua_State* L, int index) {
  const CVector* v = tln::ToCVector(L, index);
  return v ? *v : CVector(0.0f, 0.0f, 0.0f);
}

}  // namespace ai
