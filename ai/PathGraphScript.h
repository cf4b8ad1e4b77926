#pragma once
// The path graph's script face: the rows of the class "CPathGraph" and the server's
// n_GetPathGraph, which hands the current graph to the scripts.
#include "core/rtClass.h"

struct lua_State;

namespace tln {
class ScriptServer;
}

namespace ai {

extern const tln::ScriptEntry g_pathGraphScriptEntries[];

// n_GetPathGraph() -> {PathGraph = the current graph (nil without one)}.
int ScriptGetPathGraph(lua_State* L);
// Registered once, with the server.
void RegisterPathGraphFunction(tln::ScriptServer& server);

}  // namespace ai
