#pragma once
// The C API's helpers used inside the machine.
#include "lobject.h"

// Pushes a copy of o (a counted store into the slot at the top).
void luaA_pushobject(lua_State* L, const TObject* o);
// The value at a valid index (pseudo-indices included).
TObject* luaA_index(lua_State* L, int idx);
