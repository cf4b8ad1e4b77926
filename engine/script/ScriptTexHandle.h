#pragma once
// The TexHandle script type: a 4-byte full userdata (tag kTagTexHandle) holding the renderer's
// int texture handle, -1 for none. Every TexHandle of a state shares one metatable, kept in the
// registry. Engine code makes new values with PushNewTexHandle (ScriptServer.h).
#include "engine/script/lua/lua.h"

namespace tln {

struct TexHandle {
  // The global "TexHandle"(): a new value holding -1.
  static int New(lua_State* L);
  // "__gc": the block becomes -1; the renderer's texture is not released.
  static int Collect(lua_State* L);
  // "__index"(handle, key): "name", "IsValid", "dims", anything else nil.
  static int Index(lua_State* L);
};

// "__eq": raises "Wrong argument type in TexHandleEq" when either side is no TexHandle.
int TexHandleEq(lua_State* L);

// Binds the global "TexHandle" and builds the shared metatable once per state.
void RegisterTexHandleType(lua_State* L);

// The handle block of the value at index when it is a TexHandle, else null. Never raises.
int* ToTexHandle(lua_State* L, int index);

}  // namespace tln
