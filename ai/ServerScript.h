#pragma once
// The game-logic server's own global script functions, registered at every server Init.
struct lua_State;

namespace tln {
class ScriptServer;
}

namespace ai {

// SetPause([paused]) -> the new flag; without an argument the opposite of the current one.
int ScriptSetPause(lua_State* L);
int ScriptGetPause(lua_State* L);
// ForceUpdateServer([dt]): one tick at once, of dt (0.01 without an argument).
int ScriptForceUpdateServer(lua_State* L);
// CreateLocalMap(a, b) -> true with exactly two arguments.
int ScriptCreateLocalMap(lua_State* L);
// RelToAbs(x, y) / AbsToRel(x, y) -> the point converted from the 1024 x 768 interface space
// to back-buffer pixels / back; nothing unless there are exactly two arguments.
int ScriptRelToAbs(lua_State* L);
int ScriptAbsToRel(lua_State* L);
int ScriptGetServerMode(lua_State* L);
int ScriptReloadSAIC(lua_State* L);
int ScriptEndCinematic(lua_State* L);
// GetLandscapeNormal(x, z) -> the terrain's normal there; nothing unless both are numbers.
int ScriptGetLandscapeNormal(lua_State* L);
// GetWaterHeight(x, z) -> the water height of the terrain block (x, z) lies in.
int ScriptGetWaterHeight(lua_State* L);
// CheckSolidSphereSegmentIntersection(centre, r, p1, p2) -> {Num, p1, t1, p2, t2}: where the
// segment enters and leaves the solid sphere; an end inside it counts.
int ScriptCheckSolidSphereSegmentIntersection(lua_State* L);
int ScriptIsEngineLite(lua_State* L);
// AddDebugLine(from, to, colour): one line of this frame's AI debug drawing.
int ScriptAddDebugLine(lua_State* L);

// Every one of them, GetIntersectedObjects and GetHeight among them, in the server's order.
void RegisterServerScriptFunctions(tln::ScriptServer& server);

}  // namespace ai
