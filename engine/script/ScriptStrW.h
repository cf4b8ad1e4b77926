#pragma once
// The StrW script type: a full userdata (tag 1008) whose block holds a pointer to a wide
// string of its own; "__gc" frees the string and its text.
#include "engine/script/lua/lua.h"

class StrW;

namespace tln {

// Sets the global "StrW" to the constructor and builds the shared metatable.
void RegisterStrWClass(lua_State* L);
// Builds the shared metatable once per state and keeps it in the registry.
void BuildStrWMetatable(lua_State* L);

// Pushes a new StrW value holding a new empty string (null text) and returns that string for
// the caller to fill. Raises the script memory error when the string cannot be allocated, so
// the result is never null.
StrW* PushNewStrW(lua_State* L);

// The string of the value at index when it is a StrW userdata, else null (a StrW whose string
// is gone also gives null).
StrW* GetStrWArg(lua_State* L, int index);

// Orders by unsigned 16-bit code units: -1, 0 or 1. A null text counts as empty.
int CompareStrW(const char16_t* a, const char16_t* b);
bool StrWEqual(const StrW& a, const StrW& b);
bool StrWLess(const StrW& a, const StrW& b);
bool StrWLessEqual(const StrW& a, const StrW& b);

}  // namespace tln
