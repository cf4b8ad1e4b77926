#pragma once
// The BitMask script type: a full userdata (tag 1007) whose 4-byte block is a 32-bit set of
// flags; bit i is 1 << i.
#include "engine/script/lua/lua.h"

namespace tln {

// Sets the global "BitMask" to the constructor and builds the shared metatable, once per
// state.
void RegisterBitMaskClass(lua_State* L);

// Pushes a new mask 0 with the BitMask metatable and returns its block.
int* PushNewBitMask(lua_State* L);

// The mask of the value at index when it is a BitMask userdata; else false, out unchanged.
bool GetBitMaskArg(lua_State* L, int index, unsigned* out);

// A mask from text read as hexadecimal the way "%x" scans it: leading blanks, a sign and a
// 0x prefix are accepted, the value is cut to 32 bits; text that does not read gives 0.
unsigned BitMaskFromHex(const char* text);

}  // namespace tln
