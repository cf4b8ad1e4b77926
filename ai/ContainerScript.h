#pragma once
// The object container's rows whose work lies with the server's services: debug drawing,
// lights, visibility objects, node and decal files, screenshots, minimaps and light maps.
#include <cstdint>

#include "core/maths.h"
#include "core/stringtln.h"

struct lua_State;

namespace ai {

// Judges a file name a script gives for the operation; false refuses it (the fence logs why).
using ScriptPathFence = bool (*)(const CStr& name, const char* operation);
// The application sets its fence; without one every script-named file is refused.
void SetScriptPathFence(ScriptPathFence fence);
bool PassesScriptPathFence(const CStr& name, const char* operation);

// A horizontal circle of 40 ground lines, each 0.05 above the ground under its ends.
void DrawCircleOnGround(const CVector& centre, float radius, uint32_t colour);

int RowDebugText(lua_State* L);
int RowDebugPath(lua_State* L);
int RowDebugLine(lua_State* L);
int RowDebugLine2D(lua_State* L);
int RowDebugLineOnGround(lua_State* L);
int RowDebugCone(lua_State* L);
int RowDebugCircle(lua_State* L);
int RowDebugCircleOnGround(lua_State* L);
int RowGetLightModelInfo(lua_State* L);
int RowSetLightModelInfo(lua_State* L);
int RowSaveLightServer(lua_State* L);
int RowCreateNewLightType(lua_State* L);
int RowGetLightNodeProps(lua_State* L);
int RowSetLightNodeProps(lua_State* L);
int RowCreateVisibilityObject(lua_State* L);
int RowRemoveVisibilityObject(lua_State* L);
int RowTransformVisibilityObject(lua_State* L);
int RowSaveNodesToFile(lua_State* L);
int RowLoadNodesFromFile(lua_State* L);
int RowClearSaveLoadMap(lua_State* L);
int RowSaveDecalsToFile(lua_State* L);
int RowLoadDecalsFromFile(lua_State* L);
int RowImportGeometryData(lua_State* L);
int RowMakeScreenShot(lua_State* L);
int RowMakeMiniMap(lua_State* L);
int RowRenderToCubeMap(lua_State* L);
int RowRenderLightMap(lua_State* L);

}  // namespace ai
