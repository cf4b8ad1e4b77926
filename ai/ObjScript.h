#pragma once
// The script face of the AI objects: the rows of the class "Obj", the container's row that
// makes objects ("CreateKernelObj"), the server's proximity query "GetIntersectedObjects",
// the scene trace "RayIntersect" and the ground height "GetHeight".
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
// RayIntersect(from, to [, predicate] [, lightsOnly] [, precise]) -> {hit, ...} nearest first,
// each {ObjId, tPos, Point, RealHitPoint, Normal, GeometryIntersection, MeshId,
// MeshMaterialName, RelativeHitPoint, RelativeHitNormal}; nothing for 0, 1 or over 5 arguments.
int ScriptRayIntersect(lua_State* L);
// GetHeight(x, z) -> the current world's ground height at (x, z); nothing unless both are numbers.
int ScriptGetHeight(lua_State* L);

// The server's global functions of this face, registered at every server Init.
void RegisterObjScriptFunctions(tln::ScriptServer& server);

}  // namespace ai
