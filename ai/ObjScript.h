#pragma once
// The script face of the AI objects: the rows of the class "Obj", the container's row that
// makes objects ("CreateKernelObj"), the server's proximity query "GetIntersectedObjects"
// and the ground height "GetHeight".
#include "core/rtClass.h"

struct lua_State;

namespace tln {
class ScriptServer;
}

namespace ai {

extern const tln::ScriptEntry g_objScriptEntries[];
extern const tln::ScriptEntry g_objContainerScriptEntries[];

// GetIntersectedObjects(pos, radius [, outerRadius] [, classNames]) -> {[id] = object}.
int ScriptGetIntersectedObjects(lua_State* L);
// GetHeight(x, z) -> the current world's ground height at (x, z); nothing unless both are numbers.
int ScriptGetHeight(lua_State* L);

// The server's global functions of this face, registered at every server Init.
void RegisterObjScriptFunctions(tln::ScriptServer& server);

}  // namespace ai
