/*
 * Connects Lua scripts to the navigation graph. Each Row function resolves the script's own object
 * to a CPathGraph, takes the script arguments from stack slot 2 upwards, calls the graph or a path
 * search and returns the number of values it pushed. The two search rows share a path: SearchArgs
 * gathers the optional tables in slots 5 and 6, the search runs, and PushResult turns its
 * PathResult into a Lua table. Without a graph a row changes nothing and gives back no value, a
 * null pointer or -1. Scripts get hold of the graph through ScriptGetPathGraph, which reads the
 * global g_PathGraph.
 */
#include "ai/PathGraphScript.h"

#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "ai/GraphBrush.h"
#include "ai/GroupPathFinder.h"
#include "ai/PathGraph.h"
#include "ai/ScriptArgs.h"
#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/Scriptable.h"
#include "engine/script/lua/lua.h"

namespace ai {

namespace {

// An index argument: truncated; a negative or non-finite one becomes an invalid index.
unsigned IndexArg(lua_State* L, int index) {
  // lua_tonumber gives 0 for an argument that is missing or no number, so such an index selects
  // entry 0.
  const double value = lua_tonumber(L, index);
  // The negated test also catches NaN, for which every comparison is false. Both bounds must hold
  // before the cast, which is undefined for values an unsigned cannot take. 2.9 becomes 2, while
  // -0.5 is refused rather than cut to 0.
  if (!(value >= 0.0) || value >= 4294967295.0) return UINT_MAX;
  return static_cast<unsigned>(value);
}

// The table must be an absolute stack index: the two pushes would shift a relative one. lua_rawset
// pops key and value, so the stack ends as it began.
void SetNumber(lua_State* L, int table, const char* key, double value) {
  lua_pushstring(L, key);
  lua_pushnumber(L, value);
  lua_rawset(L, table);
}

void SetText(lua_State* L, int table, const char* key, const char* value) {
  lua_pushstring(L, key);
  lua_pushstring(L, value);
  lua_rawset(L, table);
}

// Any code other than 1 to 3 reads as "Undefined", so a way point's Type is never nil.
const char* MovingText(int moving) {
  switch (moving) {
    case 1: return "Run";
    case 2: return "Jump up";
    case 3: return "Jump down";
    default: return "Undefined";
  }
}

// The searches' ignore table (argument 5) and parameters (argument 6). A value that is no
// table is logged by the table handle and reads as an empty table.
struct SearchArgs {
  tln::Table ignore;
  // Only the group search is given the predicate; the straight search reads it and leaves it
  // unused.
  tln::LuaFunction predicate;
  PathFindParams params;

  SearchArgs(lua_State* L, bool group) {
    ignore.FromStack(L, 5);
    // params keeps the address of this object's own member, so the SearchArgs must stay alive and
    // in place until the search returns. An empty table leaves the pointer at its default.
    if (!ignore.IsEmpty()) params.ignore = &ignore;
    // Only the default: a boolean "Jumping" in the parameters replaces it below.
    params.jumping = group;
    tln::Table parameters;
    parameters.FromStack(L, 6);
    // The handle above is read for its log line alone; the fields are fetched straight from slot
    // 6. Without a table there the defaults stand.
    if (!lua_istable(L, 6)) return;
    // On true the value stays on top of the stack and the caller must pop it; on false it is
    // popped here. The type must match exactly, without Lua's usual conversions: Speed = "3" is a
    // string, so it is passed over and the default stays.
    const auto field = [&](const char* key, int type) {
      lua_pushstring(L, key);
      lua_gettable(L, 6);
      if (lua_type(L, -1) == type) return true;
      lua_pop(L, 1);
      return false;
    };
    if (field("TracePredicate", LUA_TFUNCTION)) {
      predicate.FromStack(L, -1);
      lua_pop(L, 1);
    }
    if (field("GroupName", LUA_TSTRING)) {
      params.groupName = CStr(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
    if (field("Jumping", LUA_TBOOLEAN)) {
      params.jumping = lua_toboolean(L, -1) != 0;
      lua_pop(L, 1);
    }
    if (field("Smoothing", LUA_TBOOLEAN)) {
      params.smoothing = lua_toboolean(L, -1) != 0;
      lua_pop(L, 1);
    }
    if (field("LinkRadius", LUA_TNUMBER)) {
      params.linkRadius = static_cast<float>(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    if (field("DynamicLinkCount", LUA_TNUMBER)) {
      // IntArg gets the absolute slot of the value that field has just left on top.
      params.dynamicLinkCount = IntArg(L, lua_gettop(L));
      lua_pop(L, 1);
    }
    if (field("Speed", LUA_TNUMBER)) {
      params.speed = static_cast<float>(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
  }
};

// The out table of a search.
void PushResult(lua_State* L, const PathResult& result, bool group) {
  lua_newtable(L);
  // Taken right after lua_newtable, this absolute index stays correct while keys and values pile
  // up above the table.
  const int out = lua_gettop(L);
  SetNumber(L, out, "Size", static_cast<double>(result.wayPoints.size()));
  // Scripts find no CollisionInfo at all after a straight result, as opposed to an empty table
  // when the group search met no collision.
  if (group && !result.straight) {
    lua_pushstring(L, "CollisionInfo");
    lua_newtable(L);
    const int info = lua_gettop(L);
    for (size_t i = 0; i < result.collisions.size(); ++i) {
      lua_pushnumber(L, static_cast<double>(i + 1));
      lua_newtable(L);
      const int hit = lua_gettop(L);
      SetNumber(L, hit, "ObjId", result.collisions[i].first);
      lua_pushstring(L, "Pos");
      tln::PushNewCVector(L, result.collisions[i].second);
      lua_rawset(L, hit);
      // Takes the finished hit table and the number pushed before it, so the first collision ends
      // up as CollisionInfo[1] = {ObjId, Pos}.
      lua_rawset(L, info);
    }
    lua_rawset(L, out);
  }
  for (size_t i = 0; i < result.wayPoints.size(); ++i) {
    const WayPoint& w = result.wayPoints[i];
    lua_pushnumber(L, static_cast<double>(i + 1));
    lua_newtable(L);
    const int point = lua_gettop(L);
    lua_pushstring(L, "Coord");
    tln::PushNewCVector(L, CVector(w.x, w.y, w.z));
    lua_rawset(L, point);
    SetText(L, point, "Type", MovingText(w.moving));
    // The way point's index goes out unshifted, though its place in the list counts from 1.
    SetNumber(L, point, "IndexAIP", w.index);
    lua_rawset(L, out);
  }
  if (group) {
    lua_pushstring(L, "ReachablePoints");
    lua_newtable(L);
    const int reached = lua_gettop(L);
    for (unsigned index : result.reached) {
      // Key and value are both the point index, which makes the table a set: a script tests
      // ReachablePoints[7] for nil. Index 0 may occur, so it is not a list to walk with ipairs.
      lua_pushnumber(L, index);
      lua_pushnumber(L, index);
      lua_rawset(L, reached);
    }
    lua_rawset(L, out);
  }
  SetText(L, out, "Result", result.result);
  SetNumber(L, out, "Length", result.length);
}

int RowStraightPathFind(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  if (!graph) return 0;
  SearchArgs args(L, false);
  PushResult(L, StraightPathFind(*graph, VectorArg(L, 2), VectorArg(L, 3), IndexArg(L, 4), args.params), false);
  return 1;
}

// The group flag turns jumping on by default and adds CollisionInfo and ReachablePoints to the
// result.
int RowTestPathFinder(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  if (!graph) return 0;
  SearchArgs args(L, true);
  PushResult(L, GroupPathFind(*graph, VectorArg(L, 2), VectorArg(L, 3), IndexArg(L, 4), args.params, args.predicate),
             true);
  return 1;
}

// The arguments are point index, radius, creature index and the both-ways flag; a missing flag
// reads as false, so links are made in one direction.
int RowLinkToNearPoints(lua_State* L) {
  if (CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L)) {
    graph->LinkToNearPoints(IndexArg(L, 2), static_cast<float>(lua_tonumber(L, 3)), IndexArg(L, 4), lua_toboolean(L, 5) != 0);
  }
  return 0;
}

// An index that the script still holds for the last point goes stale: with ten points, removing 3
// turns point 9 into point 3.
int RowRemovePoint(lua_State* L) {
  if (CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L)) graph->RemovePoint(IndexArg(L, 2));
  return 0;
}

int RowAddCreature(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  if (!graph) return 0;
  lua_pushnumber(L, graph->AddCreature(IntArg(L, 2)));
  return 1;
}

// Expects the position in the creature list, whereas AddCreature takes an ID.
int RowRemoveCreature(lua_State* L) {
  if (CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L)) graph->RemoveCreature(IndexArg(L, 2));
  return 0;
}

int RowGetCreatureCount(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  if (!graph) return 0;
  lua_pushnumber(L, graph->GetCreatureCount());
  return 1;
}

int RowGetPointCount(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  if (!graph) return 0;
  lua_pushnumber(L, graph->GetPointCount());
  return 1;
}

int RowRelink(lua_State* L) {
  if (CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L)) {
    graph->Relink(IndexArg(L, 2), IndexArg(L, 3), lua_toboolean(L, 4) != 0);
  }
  return 0;
}

// The keys count from 1 and keep the nearest-first order, while the values are graph indices from
// 0. Points 7 and 2 give {7, 2}, and each value can go back to GetPoint as it is. A missing radius
// reads as 0 and yields an empty table.
int RowGetNearAIPoints(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  if (!graph) return 0;
  std::vector<unsigned> near;
  graph->CollectPointsInRadius(VectorArg(L, 2), static_cast<float>(lua_tonumber(L, 3)), near);
  lua_newtable(L);
  const int out = lua_gettop(L);
  for (size_t i = 0; i < near.size(); ++i) {
    lua_pushnumber(L, static_cast<double>(i + 1));
    lua_pushnumber(L, near[i]);
    lua_rawset(L, out);
  }
  return 1;
}

int RowSetPathFindCount(lua_State* L) {
  if (CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L)) graph->SetPathFindCount(IntArg(L, 2));
  return 0;
}

int RowGetPathFindCount(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  if (!graph) return 0;
  lua_pushnumber(L, graph->GetPathFindCount());
  return 1;
}

// AddPoint(position, rotation, type, locked): radius 0.5; nil outside the grid.
int RowAddPoint(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  CAIPoint* point = graph ? graph->AddPoint(tln::bind::Arg<CVector>::Get(L, 2), tln::bind::Arg<Quaternion>::Get(L, 3),
                                            tln::bind::Arg<int>::Get(L, 4), lua_toboolean(L, 5) != 0, 0.5f)
                          : nullptr;
  return tln::bind::Push(L, point);
}

// Takes the point object, not its index; a point of another graph is ignored by the pointer
// overload.
int RowMovePoint(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  CAIPoint* point = tln::bind::Arg<CAIPoint*>::Get(L, 2);
  if (graph && point) graph->MovePoint(point, tln::bind::Arg<CVector>::Get(L, 3));
  return 0;
}

// The sign is tested before the cast to unsigned; an index past the end becomes null in GetPoint
// itself.
int RowGetPoint(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  const int index = tln::bind::Arg<int>::Get(L, 2);
  return tln::bind::Push(L, graph && index >= 0 ? graph->GetPoint(static_cast<unsigned>(index)) : nullptr);
}

int RowGetCreature(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  const int index = tln::bind::Arg<int>::Get(L, 2);
  return tln::bind::Push(L, graph && index >= 0 ? graph->GetCreature(static_cast<unsigned>(index)) : nullptr);
}

// -1 stands alike for a missing graph, a missing point and a point the graph does not hold.
int RowGetAIPointIndex(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  CAIPoint* point = tln::bind::Arg<CAIPoint*>::Get(L, 2);
  return tln::bind::Push(L, graph && point ? graph->GetPointIndex(point) : -1);
}

// A new brush on this graph; the script ends it with the brush's Release.
int RowCreateGraphBrush(lua_State* L) {
  CPathGraph* graph = tln::GetScriptSelf<CPathGraph>(L);
  // A failed allocation gives the script the same null as a missing graph.
  return tln::bind::Push(L, graph ? new (std::nothrow) GraphBrush(graph) : nullptr);
}

}  // namespace

// In the class's order.
const tln::ScriptEntry g_pathGraphScriptEntries[] = {
    {"AddPoint", 0, &RowAddPoint, nullptr, "", "", ""},
    {"LinkToNearPoints", 0, &RowLinkToNearPoints, nullptr, "", "", ""},
    {"RemovePoint", 0, &RowRemovePoint, nullptr, "", "", ""},
    {"MovePoint", 0, &RowMovePoint, nullptr, "", "", ""},
    {"GetPoint", 0, &RowGetPoint, nullptr, "", "", ""},
    {"CPathGraph::AddCreature", 0, &RowAddCreature, nullptr, "", "", ""},
    {"RemoveCreature", 0, &RowRemoveCreature, nullptr, "", "", ""},
    {"GetCreature", 0, &RowGetCreature, nullptr, "", "", ""},
    {"GetCreatureCount", 0, &RowGetCreatureCount, nullptr, "", "", ""},
    {"GetPointCount", 0, &RowGetPointCount, nullptr, "", "", ""},
    {"StraightPathFind", 0, &RowStraightPathFind, nullptr, "", "", ""},
    {"TestPathFinder", 0, &RowTestPathFinder, nullptr, "", "", ""},
    {"Relink", 0, &RowRelink, nullptr, "", "", ""},
    {"GetAIPointIndex", 0, &RowGetAIPointIndex, nullptr, "", "", ""},
    {"CreateGraphBrush", 0, &RowCreateGraphBrush, nullptr, "", "", ""},
    {"GetNearAIPoints", 0, &RowGetNearAIPoints, nullptr, "", "", ""},
    {"SetPathFindCount", 0, &RowSetPathFindCount, nullptr, "", "", ""},
    {"GetPathFindCount", 0, &RowGetPathFindCount, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

int ScriptGetPathGraph(lua_State* L) {
  lua_newtable(L);
  const int out = lua_gettop(L);
  lua_pushstring(L, "PathGraph");
  const int top = lua_gettop(L);
  if (g_PathGraph) g_PathGraph->PushToScript(L);
  // lua_rawset needs a key and a value. If PushToScript did not run or left nothing, nil fills the
  // place; otherwise the key would be taken as the value and the table itself as the key.
  if (lua_gettop(L) == top) lua_pushnil(L);
  lua_rawset(L, out);
  return 1;
}

void RegisterPathGraphFunction(tln::ScriptServer& server) {
  server.RegisterFunction(&ScriptGetPathGraph, "n_GetPathGraph", "int", "", "");
}

}  // namespace ai
